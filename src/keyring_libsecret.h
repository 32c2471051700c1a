// libsecret is opened when the credential store is first used; see keyring_libsecret.cpp.
#pragma once

// Why libsecret cannot be used, or none. Opens it on the first call.
const char* libsecret_load_error();
