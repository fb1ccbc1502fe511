// Types, status codes and option enums of our NPP layer. The names and
// numeric values are NPP's, so code written against NPP compiles unchanged;
// the functions are our own CUDA kernels (see the family headers).
//
// Conventions shared by every function of the layer:
// - Image pointers are device pointers; steps are in bytes.
// - Argument checks run on the host before anything is launched, in this
//   order: a null image pointer -> NPP_NULL_POINTER_ERROR; a ROI width or
//   height (or signal length) of 0 or less -> NPP_SIZE_ERROR; a step smaller
//   than the ROI's row in bytes -> NPP_STEP_ERROR; then the function's own
//   argument checks. A refused call writes nothing.
// - Work runs on the default stream and the call returns without waiting,
//   except where a family header says otherwise.
// - The library is built with hidden visibility; each family header exports
//   all of its functions (visibility pragma around its declarations).
#pragma once

#include <cstddef>

typedef unsigned char Npp8u;
typedef signed char Npp8s;
typedef unsigned short Npp16u;
typedef short Npp16s;
typedef unsigned int Npp32u;
typedef int Npp32s;
typedef unsigned long long Npp64u;
typedef long long Npp64s;
typedef float Npp32f;
typedef double Npp64f;

typedef struct {
    int x;
    int y;
} NppiPoint;

typedef struct {
    int width;
    int height;
} NppiSize;

typedef struct {
    int x;
    int y;
    int width;
    int height;
} NppiRect;

typedef enum {
    NPP_NOT_SUPPORTED_MODE_ERROR = -9999,
    NPP_INVALID_HOST_POINTER_ERROR = -1032,
    NPP_INVALID_DEVICE_POINTER_ERROR = -1031,
    NPP_MEMCPY_ERROR = -1003,
    NPP_CUDA_KERNEL_EXECUTION_ERROR = -1000,
    NPP_ROUND_MODE_NOT_SUPPORTED_ERROR = -213,
    NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR = -107,
    NPP_CHANNEL_ORDER_ERROR = -60,
    NPP_RECTANGLE_ERROR = -57,
    NPP_COEFFICIENT_ERROR = -56,
    NPP_NUMBER_OF_CHANNELS_ERROR = -53,
    NPP_DIVISOR_ERROR = -51,
    NPP_CHANNEL_ERROR = -47,
    NPP_ANCHOR_ERROR = -34,
    NPP_MASK_SIZE_ERROR = -33,
    NPP_RESIZE_FACTOR_ERROR = -23,
    NPP_INTERPOLATION_ERROR = -22,
    NPP_MIRROR_FLIP_ERROR = -21,
    NPP_THRESHOLD_ERROR = -18,
    NPP_STEP_ERROR = -14,
    NPP_SCALE_RANGE_ERROR = -13,
    NPP_DATA_TYPE_ERROR = -12,
    NPP_OUT_OFF_RANGE_ERROR = -11,
    NPP_DIVIDE_BY_ZERO_ERROR = -10,
    NPP_MEMORY_ALLOCATION_ERR = -9,
    NPP_NULL_POINTER_ERROR = -8,
    NPP_RANGE_ERROR = -7,
    NPP_SIZE_ERROR = -6,
    NPP_BAD_ARGUMENT_ERROR = -5,
    NPP_NO_MEMORY_ERROR = -4,
    NPP_NOT_IMPLEMENTED_ERROR = -3,
    NPP_ERROR = -2,
    NPP_ERROR_RESERVED = -1,
    NPP_NO_ERROR = 0,
    NPP_SUCCESS = NPP_NO_ERROR,
    NPP_NO_OPERATION_WARNING = 1,
    NPP_DIVIDE_BY_ZERO_WARNING = 6,
    NPP_WRONG_INTERSECTION_QUAD_WARNING = 28,
    NPP_WRONG_INTERSECTION_ROI_WARNING = 29,
} NppStatus;

// Rounding of float results to integers.
typedef enum {
    NPP_RND_NEAR = 0,       // to nearest, ties to even
    NPP_RND_FINANCIAL = 1,  // to nearest, ties away from zero
    NPP_RND_ZERO = 2,       // toward zero
    NPP_ROUND_NEAREST_TIES_TO_EVEN = NPP_RND_NEAR,
    NPP_ROUND_NEAREST_TIES_AWAY_FROM_ZERO = NPP_RND_FINANCIAL,
    NPP_ROUND_TOWARD_ZERO = NPP_RND_ZERO,
} NppRoundMode;

typedef enum {
    NPP_CMP_LESS = 0,
    NPP_CMP_LESS_EQ = 1,
    NPP_CMP_EQ = 2,
    NPP_CMP_GREATER_EQ = 3,
    NPP_CMP_GREATER = 4,
} NppCmpOp;

// Composition operators; A and B are the two sources, alphaA and alphaB
// their alphas scaled to 0..1.
typedef enum {
    NPPI_OP_ALPHA_OVER = 0,
    NPPI_OP_ALPHA_IN = 1,
    NPPI_OP_ALPHA_OUT = 2,
    NPPI_OP_ALPHA_ATOP = 3,
    NPPI_OP_ALPHA_XOR = 4,
    NPPI_OP_ALPHA_PLUS = 5,
    NPPI_OP_ALPHA_OVER_PREMUL = 6,
    NPPI_OP_ALPHA_IN_PREMUL = 7,
    NPPI_OP_ALPHA_OUT_PREMUL = 8,
    NPPI_OP_ALPHA_ATOP_PREMUL = 9,
    NPPI_OP_ALPHA_XOR_PREMUL = 10,
    NPPI_OP_ALPHA_PLUS_PREMUL = 11,
    NPPI_OP_ALPHA_PREMUL = 12,
} NppiAlphaOp;

typedef enum {
    NPPI_INTER_UNDEFINED = 0,
    NPPI_INTER_NN = 1,
    NPPI_INTER_LINEAR = 2,
    NPPI_INTER_CUBIC = 4,
    NPPI_INTER_SUPER = 8,
    NPPI_INTER_LANCZOS = 16,
} NppiInterpolationMode;

typedef enum {
    NPP_HORIZONTAL_AXIS = 0,
    NPP_VERTICAL_AXIS = 1,
    NPP_BOTH_AXIS = 2,
} NppiAxis;

// Neighbourhood filters: how pixels outside the source image are made up.
typedef enum {
    NPP_BORDER_UNDEFINED = 0,
    NPP_BORDER_NONE = NPP_BORDER_UNDEFINED,
    NPP_BORDER_CONSTANT = 1,
    NPP_BORDER_REPLICATE = 2,
    NPP_BORDER_WRAP = 3,
    NPP_BORDER_MIRROR = 4,
} NppiBorderType;

// Fixed filter masks, width x height.
typedef enum {
    NPP_MASK_SIZE_1_X_3 = 0,
    NPP_MASK_SIZE_1_X_5,
    NPP_MASK_SIZE_3_X_1 = 100,
    NPP_MASK_SIZE_5_X_1,
    NPP_MASK_SIZE_3_X_3 = 200,
    NPP_MASK_SIZE_5_X_5,
    NPP_MASK_SIZE_7_X_7 = 400,
    NPP_MASK_SIZE_9_X_9 = 500,
    NPP_MASK_SIZE_11_X_11 = 600,
    NPP_MASK_SIZE_13_X_13 = 700,
    NPP_MASK_SIZE_15_X_15 = 800,
} NppiMaskSize;

// Gradient operators of the edge filters.
typedef enum {
    NPP_FILTER_SOBEL = 0,
    NPP_FILTER_SCHARR = 1,
} NppiDifferentialKernel;

typedef enum {
    nppiNormInf = 0,
    nppiNormL1 = 1,
    nppiNormL2 = 2,
} NppiNorm;
