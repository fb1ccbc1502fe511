// Thrust algorithms with thrust::device on emulated device memory.
#include <gtest/gtest.h>

#include <cuda_runtime.h>
#include <thrust/copy.h>
#include <thrust/count.h>
#include <thrust/device_ptr.h>
#include <thrust/execution_policy.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct IsFinite {
  __host__ __device__ bool operator()(float v) const { return std::isfinite(v); }
};

TEST(Thrust, CountIfAndCopyIfOnDevicePointers) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> host(10007);
  for (size_t i = 0; i < host.size(); ++i) host[i] = i % 5 == 0 ? inf : (i % 7 == 0 ? -inf : float(i));
  host[3] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> expected;
  for (float v : host) if (std::isfinite(v)) expected.push_back(v);

  float *src = nullptr, *dst = nullptr;
  ASSERT_EQ(cudaMalloc(&src, host.size() * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dst, host.size() * sizeof(float)), cudaSuccess);
  cudaMemcpy(src, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice);

  const long count = thrust::count_if(thrust::device, src, src + host.size(), IsFinite());
  EXPECT_EQ(size_t(count), expected.size());
  float* end = thrust::copy_if(thrust::device, src, src + host.size(), dst, IsFinite());
  ASSERT_EQ(size_t(end - dst), expected.size());
  std::vector<float> got(expected.size());
  cudaMemcpy(got.data(), dst, got.size() * sizeof(float), cudaMemcpyDeviceToHost);
  EXPECT_EQ(got, expected);  // stable: input order kept

  const thrust::device_ptr<float> p = thrust::device_pointer_cast(src);
  EXPECT_EQ(size_t(thrust::count_if(p, p + host.size(), IsFinite())), expected.size());
  cudaFree(src);
  cudaFree(dst);
}

}  // namespace
