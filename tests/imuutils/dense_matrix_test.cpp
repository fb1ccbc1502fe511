// The dense matrix routines checked against identities.
#include "dense_matrix.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kav::math {
namespace {

using Matrix = std::vector<double>;

Matrix multiply(const Matrix& a, const Matrix& b, int n) {
    Matrix c(static_cast<std::size_t>(n * n));
    MyMathLib::Multiply_Matrices(c.data(), a.data(), n, n, b.data(), n);
    return c;
}

// A fixed seed makes each random matrix the same on every run.
Matrix randomMatrix(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(static_cast<std::size_t>(n * n));
    for (double& v : a) v = u(rng);
    return a;
}

void expectNear(const Matrix& a, const Matrix& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << "at " << i;
}

TEST(MyMathLib, CholeskyOfTheKnownMatrix) {
    Matrix a{4, 2, 2, 3};
    ASSERT_EQ(MyMathLib::Choleski_LU_Decomposition(a.data(), 2), 0);
    // [[4, 2], [2, 3]] factors to L = [[2, 0], [1, √2]]; the result is stored in place, with L in
    // the lower triangle and Lᵀ in the upper one.
    expectNear(a, {2, 1, 1, std::sqrt(2.0)}, 1e-15);
    ASSERT_EQ(MyMathLib::Choleski_LU_Inverse(a.data(), 2), 0);
    // det = 12 − 4 = 8, so the inverse is [[3, −2], [−2, 4]] / 8.
    expectNear(a, {0.375, -0.25, -0.25, 0.5}, 1e-15);

    Matrix indefinite{1, 2, 2, 1};
    // The second pivot would be 1 − 2² = −3, so the decomposition refuses with −1.
    EXPECT_EQ(MyMathLib::Choleski_LU_Decomposition(indefinite.data(), 2), -1);
}

TEST(MyMathLib, CholeskyFactorsInvertsAndSolvesRandomSpdMatrices) {
    for (int n : {1, 3, 6, 10}) {
        const Matrix r = randomMatrix(n, 10u + static_cast<unsigned>(n));
        Matrix a(static_cast<std::size_t>(n * n));
        MyMathLib::Matrix_x_Its_Transpose(a.data(), r.data(), n, n);
        // R·Rᵀ is positive semidefinite; adding n to the diagonal makes it positive definite and
        // well conditioned.
        for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i * n + i)] += n;  // well conditioned
        Matrix lu = a;
        ASSERT_EQ(MyMathLib::Choleski_LU_Decomposition(lu.data(), n), 0);
        // L Lt = A.
        Matrix l(lu.size(), 0.0), lt(lu.size(), 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                l[static_cast<std::size_t>(i * n + j)] = lu[static_cast<std::size_t>(i * n + j)];
                // Both triangles are read from the one factored array, including the shared
                // diagonal.
                lt[static_cast<std::size_t>(j * n + i)] = lu[static_cast<std::size_t>(j * n + i)];
            }
        expectNear(multiply(l, lt, n), a, 1e-12);
        // A x = b.
        std::vector<double> b(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = i + 1.0;
        // Solve must run before Inverse, because Inverse overwrites lu in place.
        ASSERT_EQ(MyMathLib::Choleski_LU_Solve(lu.data(), b.data(), x.data(), n), 0);
        std::vector<double> ax(static_cast<std::size_t>(n));
        MyMathLib::Multiply_Matrices(ax.data(), a.data(), n, n, x.data(), 1);
        expectNear(ax, b, 1e-12);
        // A A^-1 = I.
        ASSERT_EQ(MyMathLib::Choleski_LU_Inverse(lu.data(), n), 0);
        Matrix identity(lu.size());
        MyMathLib::Identity_Matrix(identity.data(), n);
        expectNear(multiply(a, lu, n), identity, 1e-12);
    }
}

TEST(MyMathLib, TriangularInversesAndZeroDiagonals) {
    Matrix lower{2, 0, 0, 1, 4, 0, -3, 5, 0.5};
    Matrix upper{2, 1, -3, 0, 4, 5, 0, 0, 0.5};
    Matrix li = lower, ui = upper;
    ASSERT_EQ(MyMathLib::Lower_Triangular_Inverse(li.data(), 3), 0);
    ASSERT_EQ(MyMathLib::Upper_Triangular_Inverse(ui.data(), 3), 0);
    Matrix liLower(9, 0.0), uiUpper(9, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Only the matching triangle is compared, so the test does not depend on what the
            // other triangle holds after inversion.
            if (j <= i) liLower[static_cast<std::size_t>(i * 3 + j)] = li[static_cast<std::size_t>(i * 3 + j)];
            if (j >= i) uiUpper[static_cast<std::size_t>(i * 3 + j)] = ui[static_cast<std::size_t>(i * 3 + j)];
        }
    Matrix identity(9);
    MyMathLib::Identity_Matrix(identity.data(), 3);
    expectNear(multiply(lower, liLower, 3), identity, 1e-14);
    expectNear(multiply(upper, uiUpper, 3), identity, 1e-14);

    Matrix singular{2, 0, 0, 1, 0, 0, 1, 1, 1};
    double b[3] = {1, 1, 1}, x[3];
    EXPECT_EQ(MyMathLib::Lower_Triangular_Solve(singular.data(), b, x, 3), -1);
    EXPECT_EQ(MyMathLib::Lower_Triangular_Inverse(singular.data(), 3), -1);
    // A caller that must keep the original after a failure has to invert a copy.
    EXPECT_DOUBLE_EQ(singular[0], 0.5);  // reciprocals before the zero stay
}

TEST(MyMathLib, MatrixTimesItsTransposeCountsOnes) {
    const int n = 7;
    Matrix a(static_cast<std::size_t>(10 * n), 0.5);
    // The matrix has 10 rows of n columns, all 0.5 except the last row, which is all 1.
    for (int j = 0; j < n; ++j) a[static_cast<std::size_t>(9 * n + j)] = 1.0;
    Matrix c(100);
    MyMathLib::Matrix_x_Its_Transpose(c.data(), a.data(), 10, n);
    // Row 9 · row 9 = 7 × 1 = 7, and row 0 · row 9 = 7 × 0.5 = 3.5, found at both c[9] and c[90].
    EXPECT_DOUBLE_EQ(c[99], n);
    EXPECT_DOUBLE_EQ(c[9], 0.5 * n);
    EXPECT_DOUBLE_EQ(c[90], 0.5 * n);
}

// A S = S H with H upper Hessenberg.
void expectHessenbergSimilarity(const Matrix& a0, int n) {
    Matrix h = a0, s(a0.size());
    ASSERT_EQ(MyMathLib::Hessenberg_Form_Elementary(h.data(), s.data(), n), 0);
    for (int i = 2; i < n; ++i)
        for (int j = 0; j < i - 1; ++j) EXPECT_EQ(h[static_cast<std::size_t>(i * n + j)], 0.0);
    for (double v : h) ASSERT_TRUE(std::isfinite(v));
    // A·S = S·H means S holds the similarity transform, so H has the same eigenvalues as A.
    expectNear(multiply(a0, s, n), multiply(s, h, n), 1e-12);
}

TEST(MyMathLib, HessenbergReductionIsASimilarity) {
    for (int n : {3, 4, 6, 9}) expectHessenbergSimilarity(randomMatrix(n, 100u + static_cast<unsigned>(n)), n);
    // Zero sub-columns (as mirror-symmetric point sets give) are skipped.
    Matrix blocky{1, 0, 0, 2, 0, 3, 0, 0, 0, 0, 4, 0, 5, 0, 0, 6};
    expectHessenbergSimilarity(blocky, 4);
    Matrix diagonal(36, 0.0);
    for (int i = 0; i < 6; ++i) diagonal[static_cast<std::size_t>(i * 7)] = i + 1.0;
    expectHessenbergSimilarity(diagonal, 6);
}

TEST(MyMathLib, SmallHessenbergReductionsAreIdentities) {
    Matrix one{5}, s1{0};
    ASSERT_EQ(MyMathLib::Hessenberg_Form_Elementary(one.data(), s1.data(), 1), 0);
    EXPECT_EQ(one[0], 5);
    // For n = 1 the transform is set to 1.
    EXPECT_EQ(s1[0], 1);
    // s2 starts as all 9s to show it is fully overwritten with the identity.
    Matrix two{1, 2, 3, 4}, s2(4, 9.0);
    ASSERT_EQ(MyMathLib::Hessenberg_Form_Elementary(two.data(), s2.data(), 2), 0);
    expectNear(two, {1, 2, 3, 4}, 0);
    expectNear(s2, {1, 0, 0, 1}, 0);
}

// Eigenvalues and eigenvectors of a general matrix: A V = V D, with D block
// diagonal ([re, im; -im, re] for a complex pair).
void expectEigenDecomposition(const Matrix& a0, int n, std::vector<std::complex<double>>* values = nullptr) {
    Matrix h = a0, s(a0.size());
    std::vector<double> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
    ASSERT_EQ(MyMathLib::Hessenberg_Form_Elementary(h.data(), s.data(), n), 0);
    // QR continues from the Hessenberg h and its transform s, returns the eigenvalues in re and
    // im, and turns s into the eigenvectors; 100 is the iteration limit it is given.
    ASSERT_EQ(MyMathLib::QR_Hessenberg_Matrix(h.data(), s.data(), re.data(), im.data(), n, 100), 0);
    Matrix d(a0.size(), 0.0);
    for (int k = 0; k < n; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        d[kk * n + kk] = re[kk];
        // A complex pair comes in consecutive slots with the positive imaginary part first, and
        // becomes a real 2 × 2 block of D.
        if (im[kk] > 0.0) {
            ASSERT_LT(k + 1, n);
            EXPECT_DOUBLE_EQ(im[kk + 1], -im[kk]);
            d[kk * n + kk + 1] = im[kk];
            d[(kk + 1) * n + kk] = -im[kk];
        }
        if (values) values->emplace_back(re[kk], im[kk]);
    }
    double scale = 0.0;
    for (double v : s) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 0.0);
    // The tolerance scales with the largest eigenvector entry, since the vectors are not
    // normalized.
    expectNear(multiply(a0, s, n), multiply(s, d, n), 1e-9 * scale);
}

TEST(MyMathLib, EigenDecompositionOfRandomMatrices) {
    // Random real matrices have real eigenvalues and complex pairs.
    int pairs = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // Sizes run from 3 to 8 as seed % 6 goes through 0 to 5.
        const int n = 3 + static_cast<int>(seed % 6);
        std::vector<std::complex<double>> values;
        expectEigenDecomposition(randomMatrix(n, seed), n, &values);
        for (const auto& v : values) pairs += v.imag() > 0.0;
    }
    // Requiring at least one pair makes sure the complex-block branch was tested.
    EXPECT_GT(pairs, 0);
}

TEST(MyMathLib, CompanionMatrixGivesThePolynomialsRoots) {
    // x^4 - 10x^3 + 35x^2 - 50x + 24 = (x-1)(x-2)(x-3)(x-4), and
    // x^3 - x^2 + x - 1 = (x-1)(x^2+1).
    struct Case {
        std::vector<double> coefficients;  // c0..c(n-1) of the monic polynomial
        std::vector<std::complex<double>> roots;
    };
    const std::vector<Case> cases{
        {{24, -50, 35, -10}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {{-1, 1, -1}, {{1, 0}, {0, 1}, {0, -1}}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.coefficients.size());
        Matrix a(static_cast<std::size_t>(n * n), 0.0);
        // Ones on the subdiagonal and −c_i in the last column make the characteristic polynomial
        // xⁿ + c_{n−1}xⁿ⁻¹ + … + c₀.
        for (int i = 1; i < n; ++i) a[static_cast<std::size_t>(i * n + i - 1)] = 1.0;
        for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i * n + n - 1)] = -c.coefficients[static_cast<std::size_t>(i)];
        std::vector<std::complex<double>> values;
        expectEigenDecomposition(a, n, &values);
        for (const auto& root : c.roots) {
            double best = 1e9;
            // Each root is matched to its nearest eigenvalue, so the order they come out in does
            // not matter.
            for (const auto& v : values) best = std::min(best, std::abs(v - root));
            EXPECT_LT(best, 1e-9) << root;
        }
    }
}

TEST(MyMathLib, EigenDecompositionOfRepeatedAndZeroEigenvalues) {
    Matrix diagonal{2, 0, 0, 0, 2, 0, 0, 0, 5};
    expectEigenDecomposition(diagonal, 3);
    Matrix symmetric{2, 1, 0, 1, 2, 0, 0, 0, 3};  // eigenvalues 1, 3, 3
    expectEigenDecomposition(symmetric, 3);
    Matrix zero(9, 0.0);
    // The zero matrix still needs nonzero eigenvectors, since the helper asserts scale > 0.
    expectEigenDecomposition(zero, 3);
}

TEST(MyMathLib, QrOfTheRotationAndIterationLimit) {
    Matrix h{0, -1, 1, 0}, s{1, 0, 0, 1};
    double re[2], im[2];
    Matrix h0 = h;
    // With an iteration limit of 0 the call returns −1 and leaves h unchanged.
    EXPECT_EQ(MyMathLib::QR_Hessenberg_Matrix(h.data(), s.data(), re, im, 2, 0), -1);
    expectNear(h, h0, 0);
    ASSERT_EQ(MyMathLib::QR_Hessenberg_Matrix(h.data(), s.data(), re, im, 2, 100), 0);
    EXPECT_DOUBLE_EQ(re[0], 0.0);
    EXPECT_DOUBLE_EQ(re[1], 0.0);
    EXPECT_DOUBLE_EQ(im[0], 1.0);
    // The rotation [[0, −1], [1, 0]] has eigenvalues ±i, stored +i first.
    EXPECT_DOUBLE_EQ(im[1], -1.0);
}

}  // namespace
}  // namespace kav::math
