// Result and the AppError it fails with: what the layers and the command bodies include.
#pragma once
#include "error.h"
#include "result_base.h"
