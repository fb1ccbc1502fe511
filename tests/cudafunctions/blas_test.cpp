// Matrix helpers on cuBLAS against host products, sums and inverses of
// row-major matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"

namespace {

using kav::CudaFunctions;
using testing_gpu::DeviceBuffer;

class Blas : public testing_gpu::EmulatedGpu {
protected:
    void SetUp() override {
        testing_gpu::EmulatedGpu::SetUp();
        ASSERT_TRUE(blas.init());
    }
    CudaFunctions blas;
};

std::vector<float> hostProduct(const std::vector<float>& a, const std::vector<float>& b, int rowsA, int colsA,
                               int colsB) {
    std::vector<float> c(rowsA * colsB, 0.0f);
    for (int i = 0; i < rowsA; ++i)
        for (int j = 0; j < colsB; ++j)
            for (int k = 0; k < colsA; ++k) c[i * colsB + j] += a[i * colsA + k] * b[k * colsB + j];
    return c;
}

TEST_F(Blas, TransposeOfARowMajorMatrix) {
    DeviceBuffer<float> src(std::vector<float>{1, 2, 3, 4, 5, 6}), dst(6);
    ASSERT_TRUE(blas.transpose_32f(src, dst, 2, 3));
    EXPECT_EQ(dst.download(), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST_F(Blas, WeightedSum) {
    const std::vector<float> a = {1, 2, 3, 4, 5, 6}, b = {6, 5, 4, 3, 2, 1};
    DeviceBuffer<float> da(a), db(b), dst(6);
    ASSERT_TRUE(blas.add_32f(da, db, dst, 2, 3, 1.0f, -1.0f));
    EXPECT_EQ(dst.download(), (std::vector<float>{-5, -3, -1, 1, 3, 5}));
    ASSERT_TRUE(blas.add_32f(da, db, dst, 3, 2, 0.5f, 2.0f));
    const std::vector<float> got = dst.download();
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], 0.5f * a[i] + 2.0f * b[i]);
}

TEST_F(Blas, ProductOfRowMajorMatricesWithAlphaAndBeta) {
    const std::vector<float> a = {1, 2, 3, 4, 5, 6};        // 2 x 3
    const std::vector<float> b = {7, 8, 9, 10, 11, 12};     // 3 x 2
    DeviceBuffer<float> da(a), db(b), dst(4);
    ASSERT_TRUE(blas.multiplication_32f(da, db, dst, 2, 3, 2, 1.0f, 0.0f));
    const std::vector<float> product = hostProduct(a, b, 2, 3, 2);
    EXPECT_EQ(dst.download(), product);
    EXPECT_EQ(product, (std::vector<float>{58, 64, 139, 154}));
    ASSERT_TRUE(blas.multiplication_32f(da, db, dst, 2, 3, 2, 2.0f, 1.0f));  // dst = 2ab + dst
    EXPECT_EQ(dst.download(), (std::vector<float>{174, 192, 417, 462}));

    DeviceBuffer<float> c(3 * 3);
    ASSERT_TRUE(blas.multiplication_32f(db, da, c, 3, 2, 3, 1.0f, 0.0f));
    EXPECT_EQ(c.download(), hostProduct(b, a, 3, 2, 3));
}

TEST_F(Blas, BatchedInverseAndASingularMatrix) {
    const int n = 3;
    const std::vector<float> m0 = {4, 7, 2, 3, 6, 1, 2, 5, 3};  // invertible (det 3)
    // Singular with rows 1 and 3 equal (column-major storage). Equal rows
    // stay equal through the elimination and then cancel exactly, whether
    // or not its multiply-adds are fused; a row that is a multiple of
    // another leaves a tiny pivot when they are.
    const std::vector<float> m1 = {1, 3, 1, 2, 5, 2, 3, 7, 3};
    DeviceBuffer<float> a0(m0), a1(m1), i0(9), i1(9);
    const std::vector<float*> inputs = {a0.get(), a1.get()};
    const std::vector<float*> outputs = {i0.get(), i1.get()};
    DeviceBuffer<float*> dInputs(inputs), dOutputs(outputs);
    DeviceBuffer<int> pivots(n * 2), info(2, -1);
    ASSERT_TRUE(blas.inverse_32f(const_cast<const float**>(dInputs.get()), dOutputs.get(), n, pivots, info, 2));
    const std::vector<float> inverse = i0.download();
    const std::vector<float> identity = hostProduct(m0, inverse, n, n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) EXPECT_NEAR(identity[r * n + c], r == c ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
    const std::vector<int> infos = info.download();
    EXPECT_EQ(infos[0], 0);
    EXPECT_GT(infos[1], 0);  // the singular matrix is reported per matrix, not by the result
}

TEST_F(Blas, FailedFactorisationReturnsFalseAndKeepsTheStatus) {
    DeviceBuffer<float> a(std::vector<float>{1});
    const std::vector<float*> inputs = {a.get()};
    DeviceBuffer<float*> dInputs(inputs), dOutputs(inputs);
    DeviceBuffer<int> pivots(1), info(1);
    EXPECT_FALSE(blas.inverse_32f(const_cast<const float**>(dInputs.get()), dOutputs.get(), -1, pivots, info, 1));
    EXPECT_FALSE(blas.transpose_32f(a, a, -1, 1));
}

TEST_F(Blas, InitAndUninitManageTheHandle) {
    EXPECT_TRUE(blas.uninit());
    EXPECT_TRUE(blas.init());
    EXPECT_TRUE(blas.init());  // a second init replaces the handle without leaking it
    CudaFunctions other;       // destroyed without init: nothing to release
}

}  // namespace
