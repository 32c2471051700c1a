// wflo schema
#pragma once
#include "result.h"

// Prints the verbdoc document of the whole command line; no envelope, no repository.
Status run_schema_command();
