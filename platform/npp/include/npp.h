// Our NPP layer: the NPP functions the SDK calls, with NPP's names,
// signatures and documented semantics, implemented as our own CUDA kernels
// (on the device in the cuda build, on the emulation otherwise). Details
// that NPP leaves open are fixed and written down in the family headers.
#pragma once

#include "nppdefs.h"
#include "nppi_arithmetic_and_logical_operations.h"
#include "nppi_color_conversion.h"
#include "nppi_data_exchange_and_initialization.h"
#include "nppi_filtering_functions.h"
#include "nppi_geometry_transforms.h"
#include "nppi_morphological_operations.h"
#include "nppi_statistics_functions.h"
#include "nppi_threshold_and_compare_operations.h"
#include "npps.h"
