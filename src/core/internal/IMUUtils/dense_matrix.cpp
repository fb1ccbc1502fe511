// Dense real matrix routines used by the ellipsoid fit.
#include "dense_matrix.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <utility>

namespace kav {
namespace math {
namespace {

// Equals DBL_EPSILON, the gap between 1.0 and the next double. It sets the relative size below
// which a subdiagonal entry counts as zero.
constexpr double kEpsilon = 2.220446049250313e-16;

}  // namespace

// ---- basic operations ----

void MyMathLib::Copy_Vector(double* d, const double* s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i];
}

// Copies the mrows x mcols block whose top-left corner is (row, col) out of the row-major matrix
// A, which has ncols columns. For example, with row 1, col 2 and ncols 4, S[0] is A[6].
void MyMathLib::Get_Submatrix(double* S, int mrows, int mcols, const double* A, int ncols, int row, int col) {
    for (int i = 0; i < mrows; ++i)
        for (int j = 0; j < mcols; ++j) S[i * mcols + j] = A[(row + i) * ncols + col + j];
}

void MyMathLib::Identity_Matrix(double* A, int n) {
    // For n below 1, A is left untouched.
    if (n < 1) return;
    for (int i = 0; i < n * n; ++i) A[i] = 0.0;
    for (int i = 0; i < n; ++i) A[i * n + i] = 1.0;
}

void MyMathLib::Interchange_Rows(double* A, int row1, int row2, int ncols) {
    for (int j = 0; j < ncols; ++j) std::swap(A[row1 * ncols + j], A[row2 * ncols + j]);
}

void MyMathLib::Interchange_Columns(double* A, int col1, int col2, int nrows, int ncols) {
    for (int i = 0; i < nrows; ++i) std::swap(A[i * ncols + col1], A[i * ncols + col2]);
}

// C = A·Aᵀ, nrows x nrows. Only the entries with j ≥ i are summed, and each one is mirrored into
// C[j][i]. C is written while A is still being read, so it must not share storage with A.
void MyMathLib::Matrix_x_Its_Transpose(double* C, const double* A, int nrows, int ncols) {
    for (int i = 0; i < nrows; ++i) {
        const double* ai = A + i * ncols;
        for (int j = i; j < nrows; ++j) {
            const double* aj = A + j * ncols;
            double sum = 0.0;
            for (int k = 0; k < ncols; ++k) sum += ai[k] * aj[k];
            C[i * nrows + j] = sum;
            C[j * nrows + i] = sum;
        }
    }
}

// C (nrows x mcols) = A (nrows x ncols) times B (ncols x mcols). All three are row-major, and C is
// written during the loop, so it must not overlap A or B.
void MyMathLib::Multiply_Matrices(double* C, const double* A, int nrows, int ncols, const double* B, int mcols) {
    for (int i = 0; i < nrows; ++i)
        for (int j = 0; j < mcols; ++j) {
            double sum = 0.0;
            for (int k = 0; k < ncols; ++k) sum += A[i * ncols + k] * B[k * mcols + j];
            C[i * mcols + j] = sum;
        }
}

void MyMathLib::Transpose_Square_Matrix(double* A, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) std::swap(A[i * n + j], A[j * n + i]);
}

// ---- Cholesky and triangular routines ----

int MyMathLib::Choleski_LU_Decomposition(double* A, int n) {
    // Only the lower triangle of the input is read. On success both triangles hold the factor: the
    // lower triangle holds L and the upper holds Lᵀ, so A = L·Lᵀ. Example: [[4,2],[2,3]] becomes L
    // = [[2,0],[1,√2]].
    for (int k = 0; k < n; ++k) {
        double* rowk = A + k * n;
        double x = rowk[k];
        for (int p = 0; p < k; ++p) x -= rowk[p] * rowk[p];
        // The negated test also catches zero and NaN pivots. In that case the matrix is not
        // positive definite, and A is returned partly overwritten.
        if (!(x > 0.0)) return -1;
        rowk[k] = std::sqrt(x);
        const double diag = rowk[k];
        for (int i = k + 1; i < n; ++i) {
            double* rowi = A + i * n;
            double y = rowi[k];
            for (int p = 0; p < k; ++p) y -= rowi[p] * rowk[p];
            y /= diag;
            rowi[k] = y;
            rowk[i] = y;
        }
    }
    return 0;
}

int MyMathLib::Choleski_LU_Inverse(double* LU, int n) {
    // Expects the output of Choleski_LU_Decomposition. Once L is inverted in place, entry (i,j) of
    // A⁻¹ = L⁻ᵀL⁻¹ is the sum, over k ≥ i ≥ j, of L⁻¹[k][i]·L⁻¹[k][j]. For [[4,2],[2,3]] this
    // gives entry (0,0) = 0.25 + 0.125 = 0.375, which is 3/8.
    if (Lower_Triangular_Inverse(LU, n) < 0) return -1;
    // Row i may be overwritten once its own sums are done: later rows only
    // read rows below them.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (int k = i; k < n; ++k) sum += LU[k * n + i] * LU[k * n + j];
            LU[i * n + j] = sum;
            LU[j * n + i] = sum;
        }
    }
    return 0;
}

int MyMathLib::Choleski_LU_Solve(const double* LU, const double* B, double* x, int n) {
    // Forward substitution gives y with L·y = B. Backward substitution on the upper triangle,
    // which holds Lᵀ, then gives x. Passing x as both input and output works because each x[k] is
    // read before it is written.
    if (Lower_Triangular_Solve(LU, B, x, n) < 0) return -1;
    if (Upper_Triangular_Solve(LU, x, x, n) < 0) return -1;
    return 0;
}

int MyMathLib::Lower_Triangular_Solve(const double* L, const double* B, double* x, int n) {
    // Only the lower triangle and the diagonal are read. B may be x itself, since B[k] is read
    // before x[k] is set. On a zero diagonal it returns -1 with x partly filled.
    for (int k = 0; k < n; ++k) {
        if (L[k * n + k] == 0.0) return -1;
        double sum = B[k];
        for (int i = 0; i < k; ++i) sum -= L[k * n + i] * x[i];
        x[k] = sum / L[k * n + k];
    }
    return 0;
}

int MyMathLib::Upper_Triangular_Solve(const double* U, const double* B, double* x, int n) {
    // This is the mirror of the lower solve: it runs from the last row up and reads only the
    // diagonal and the entries right of it.
    for (int k = n - 1; k >= 0; --k) {
        if (U[k * n + k] == 0.0) return -1;
        double sum = B[k];
        for (int i = k + 1; i < n; ++i) sum -= U[k * n + i] * x[i];
        x[k] = sum / U[k * n + k];
    }
    return 0;
}

int MyMathLib::Lower_Triangular_Inverse(double* L, int n) {
    // The diagonal is inverted first. Then rows go top-down, so rows above i already hold their
    // inverse. Within a row, j rises, so L[i][k] for k ≥ j still holds the original value when it
    // is read. The upper triangle is not touched.
    for (int k = 0; k < n; ++k) {
        if (L[k * n + k] == 0.0) return -1;
        L[k * n + k] = 1.0 / L[k * n + k];
    }
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            double sum = 0.0;
            for (int k = j; k < i; ++k) sum += L[i * n + k] * L[k * n + j];
            L[i * n + j] = -L[i * n + i] * sum;
        }
    }
    return 0;
}

int MyMathLib::Upper_Triangular_Inverse(double* U, int n) {
    // The rows go bottom-up and j falls. So U[k][j] for k > i is already inverted, while U[i][k]
    // for k ≤ j is still original. The lower triangle is not touched.
    for (int k = 0; k < n; ++k) {
        if (U[k * n + k] == 0.0) return -1;
        U[k * n + k] = 1.0 / U[k * n + k];
    }
    for (int i = n - 2; i >= 0; --i) {
        for (int j = n - 1; j > i; --j) {
            double sum = 0.0;
            for (int k = i + 1; k <= j; ++k) sum += U[i * n + k] * U[k * n + j];
            U[i * n + j] = -U[i * n + i] * sum;
        }
    }
    return 0;
}

// ---- Hessenberg reduction ----

int MyMathLib::Hessenberg_Form_Elementary(double* A, double* S, int n) {
    // Brings A to upper Hessenberg form by Gaussian elimination with pivoting. Each row operation
    // is matched by its inverse column operation, so the result stays similar to A and keeps its
    // eigenvalues. S receives the accumulated transformation. For n below 1 nothing is done.
    if (n < 1) return 0;
    // Matrices of size 1 x 1 and 2 x 2 are already Hessenberg.
    if (n < 3) {
        Identity_Matrix(S, n);
        return 0;
    }
    int* perm = new (std::nothrow) int[static_cast<unsigned>(n)];
    // Allocation failure returns -1 before A or S is changed.
    if (!perm) return -1;
    for (int i = 0; i < n; ++i) perm[i] = i;
    // S keeps the multipliers until they move below A's subdiagonal.
    for (int i = 0; i < n * n; ++i) S[i] = 0.0;

    // For column k, the largest magnitude among rows k+1 and below becomes the pivot. On ties the
    // earliest row is kept. It is brought to row k+1 by swapping both the row and the column,
    // which is a similarity transform, and perm records the swap.
    for (int k = 0; k < n - 2; ++k) {
        const int i = k + 1;
        perm[i] = i;
        int winner = i;
        for (int j = i + 1; j < n; ++j) {
            if (std::fabs(A[j * n + k]) > std::fabs(A[winner * n + k])) winner = j;
        }
        if (winner != i) {
            Interchange_Rows(A, i, winner, n);
            Interchange_Columns(A, i, winner, n, n);
            perm[i] = winner;
        }
        const double pivot = A[i * n + k];
        // A zero pivot is the largest entry of its sub-column: the column is
        // already reduced, and dividing by it would spoil the whole matrix.
        if (pivot == 0.0) continue;
        for (int j = i + 1; j < n; ++j) {
            const double m = A[j * n + k] / pivot;
            if (m == 0.0) continue;
            // Rows i and j are already zero left of column k, so the subtraction can start at
            // column k.
            for (int c = k; c < n; ++c) A[j * n + c] -= m * A[i * n + c];
            // The eliminated entry is set to exactly 0 rather than left at a rounding residue.
            A[j * n + k] = 0.0;
            S[j * n + k] = m;
            // Adding m times column j to column i undoes the row operation on the other side.
            for (int r = 0; r < n; ++r) A[r * n + i] += m * A[r * n + j];
        }
    }
    // The multipliers are moved into the zeroed entries two or more rows below the diagonal.
    // Hessenberg_Elementary_Transform reads them from there and clears them. Where m was skipped,
    // the stored value is 0.
    for (int k = 0; k < n - 2; ++k)
        for (int j = k + 2; j < n; ++j) A[j * n + k] = S[j * n + k];
    Hessenberg_Elementary_Transform(A, S, perm, n);
    delete[] perm;
    return 0;
}

void MyMathLib::Hessenberg_Elementary_Transform(double* H, double* S, const int* perm, int n) {
    if (n < 1) return;
    Identity_Matrix(S, n);
    // S = P0 L0 P1 L1 ... built from the last factor backwards.
    for (int i = n - 2; i >= 1; --i) {
        for (int j = i + 1; j < n; ++j) {
            // The multipliers for column i-1 become column i of S. For n = 3 only i = 1 runs:
            // S[2][1] takes H[2][0], and then rows 1 and perm[1] are swapped.
            S[j * n + i] = H[j * n + i - 1];
            H[j * n + i - 1] = 0.0;
        }
        if (perm[i] != i) Interchange_Rows(S, i, perm[i], n);
    }
}

// ---- QR algorithm ----

void MyMathLib::One_Real_Eigenvalue(double* Hrow, double* eigen_real, double* eigen_imag, int row, double shift) {
    // Hrow points at row `row`. Adding back the accumulated shift turns the diagonal into an
    // eigenvalue of the unshifted matrix.
    Hrow[row] += shift;
    eigen_real[row] = Hrow[row];
    eigen_imag[row] = 0.0;
}

void MyMathLib::Update_Row(double* H, double c, double s, int n, int k) {
    // This is a plane rotation of rows k and k+1. Columns left of k are zero in both rows, so it
    // starts at k.
    for (int j = k; j < n; ++j) {
        const double a = H[k * n + j], b = H[(k + 1) * n + j];
        H[k * n + j] = c * a + s * b;
        H[(k + 1) * n + j] = c * b - s * a;
    }
}

void MyMathLib::Update_Column(double* H, double c, double s, int n, int k) {
    // Rows below k+1 are zero in both columns of a Hessenberg matrix, so the column rotation stops
    // at k+1.
    for (int i = 0; i <= k + 1; ++i) {
        const double a = H[i * n + k], b = H[i * n + k + 1];
        H[i * n + k] = c * a + s * b;
        H[i * n + k + 1] = c * b - s * a;
    }
}

void MyMathLib::Update_Transformation(double* S, double c, double s, int n, int k) {
    for (int i = 0; i < n; ++i) {
        const double a = S[i * n + k], b = S[i * n + k + 1];
        S[i * n + k] = c * a + s * b;
        S[i * n + k + 1] = c * b - s * a;
    }
}

void MyMathLib::Two_Eigenvalues(double* H, double* S, double* eigen_real, double* eigen_imag, int n, int k,
                                double shift) {
    const int k1 = k + 1;
    // The eigenvalues of the block [[a,b],[c,d]] are d + p ± √(p² + w), with p = (a-d)/2 and w =
    // bc. When q ≤ 0 they form a complex pair with real part (a+d)/2.
    const double p = 0.5 * (H[k * n + k] - H[k1 * n + k1]);
    const double w = H[k * n + k1] * H[k1 * n + k];
    const double q = p * p + w;
    H[k * n + k] += shift;
    H[k1 * n + k1] += shift;
    if (q <= 0.0) {
        const double root = std::sqrt(std::fabs(q));
        eigen_real[k] = eigen_real[k1] = p + H[k1 * n + k1];
        eigen_imag[k] = root;
        eigen_imag[k1] = -root;
        return;
    }
    // Taking √q with the sign of p avoids cancellation. The other root comes from the product of
    // the two offsets, -w/x. Example [[3,2],[1,1]]: p = 1, w = 2, x = 1+√3, which gives 2+√3 and 1
    // - 2/(1+√3) = 2-√3.
    const double x = p < 0.0 ? p - std::sqrt(q) : p + std::sqrt(q);
    eigen_real[k] = H[k1 * n + k1] + x;
    eigen_real[k1] = H[k1 * n + k1] - w / x;
    eigen_imag[k] = eigen_imag[k1] = 0.0;
    const double sub = H[k1 * n + k];
    const double r = std::sqrt(sub * sub + x * x);
    // With this rotation, H[k+1][k] becomes zero, so the block turns upper triangular. S gets the
    // same rotation.
    const double c = x / r, s = sub / r;
    Update_Row(H, c, s, n, k);
    Update_Column(H, c, s, n, k);
    Update_Transformation(S, c, s, n, k);
}

void MyMathLib::Product_and_Sum_of_Shifts(double* H, int n, int max_row, double* shift, double* trace, double* det,
                                          int iteration) {
    const int r = max_row;
    // Iteration numbers start at 1, so the exceptional shift is used on iterations 10, 20 and so
    // on. The caller reaches this only when the active block has at least three rows, so r-2 is a
    // valid index.
    if (iteration % 10 == 0) {
        // Exceptional shift, to break a cycle.
        const double x = H[r * n + r];
        *shift += x;
        for (int j = 0; j <= r; ++j) H[j * n + j] -= x;
        const double s = std::fabs(H[r * n + r - 1]) + std::fabs(H[(r - 1) * n + r - 2]);
        *trace = 1.5 * s;
        *det = s * s;
        return;
    }
    *trace = H[(r - 1) * n + r - 1] + H[r * n + r];
    *det = H[(r - 1) * n + r - 1] * H[r * n + r] - H[(r - 1) * n + r] * H[r * n + r - 1];
}

namespace {

// The first column of (H - s1)(H - s2) at row m, scaled: the start of a
// double-shift step.
void startVector(const double* H, int n, int m, double trace, double det, double& p, double& q, double& r) {
    // Rows m to m+2 of the first column of H² - trace·H + det·I, divided by H[m+1][m]. The triple
    // is then scaled by the sum of its magnitudes to avoid overflow, and left as is when all three
    // are zero.
    const double hmm = H[m * n + m];
    p = (hmm * (hmm - trace) + det) / H[(m + 1) * n + m] + H[m * n + m + 1];
    q = hmm + H[(m + 1) * n + m + 1] - trace;
    r = H[(m + 2) * n + m + 1];
    const double s = std::fabs(p) + std::fabs(q) + std::fabs(r);
    if (s != 0.0) {
        p /= s;
        q /= s;
        r /= s;
    }
}

}  // namespace

int MyMathLib::Two_Consecutive_Small_Subdiagonal(double* H, int min_row, int max_row, int n, double trace,
                                                 double det) {
    // Searches upward from max_row-2 for a start row m. It stops where the subdiagonal entry left
    // of m is small enough that the step's reflection would change it negligibly, or at min_row.
    int m = max_row - 2;
    for (; m >= min_row; --m) {
        double p, q, r;
        startVector(H, n, m, trace, det, p, q, r);
        if (m == min_row) break;
        const double lhs = std::fabs(H[m * n + m - 1]) * (std::fabs(q) + std::fabs(r));
        const double rhs = kEpsilon * std::fabs(p) *
                           (std::fabs(H[(m - 1) * n + m - 1]) + std::fabs(H[m * n + m]) +
                            std::fabs(H[(m + 1) * n + m + 1]));
        if (lhs <= rhs) break;
    }
    // These entries, two and three below the diagonal, are cleared from the start row on.
    for (int j = m + 2; j <= max_row; ++j) H[j * n + j - 2] = 0.0;
    for (int j = m + 3; j <= max_row; ++j) H[j * n + j - 3] = 0.0;
    return m;
}

void MyMathLib::Double_QR_Step(double* H, int min_row, int max_row, int start_row, double trace, double det,
                               double* S, int n) {
    const int m = start_row;
    double p = 0.0, q = 0.0, r = 0.0, scale = 0.0;
    // A chain of three-element reflections pushes the bulge from row m down to max_row. The last
    // one has two elements, since r is 0 there.
    for (int k = m; k < max_row; ++k) {
        const bool last = (k == max_row - 1);
        if (k == m) {
            startVector(H, n, m, trace, det, p, q, r);
        } else {
            p = H[k * n + k - 1];
            q = H[(k + 1) * n + k - 1];
            r = last ? 0.0 : H[(k + 2) * n + k - 1];
            scale = std::fabs(p) + std::fabs(q) + std::fabs(r);
            // If the column below the subdiagonal is already zero, there is nothing to reflect.
            if (scale == 0.0) continue;
            p /= scale;
            q /= scale;
            r /= scale;
        }
        double s = std::sqrt(p * p + q * q + r * r);
        // Giving s the sign of p keeps p + s free of cancellation. The reflection maps (p, q, r)
        // to (-s, 0, 0).
        if (p < 0.0) s = -s;
        if (s == 0.0) continue;
        if (k != m) {
            H[k * n + k - 1] = -s * scale;
        } else if (min_row != m) {
            H[k * n + k - 1] = -H[k * n + k - 1];
        }
        p += s;
        const double x = p / s, y = q / s, z = r / s;
        q /= p;
        r /= p;
        // Rows k..k+2 of H from column k on.
        for (int j = k; j < n; ++j) {
            double t = H[k * n + j] + q * H[(k + 1) * n + j];
            if (!last) {
                t += r * H[(k + 2) * n + j];
                H[(k + 2) * n + j] -= t * z;
            }
            H[(k + 1) * n + j] -= t * y;
            H[k * n + j] -= t * x;
        }
        // Columns k..k+2 of H down to row min(k + 3, max_row).
        const int lastRow = (k + 3 < max_row) ? k + 3 : max_row;
        for (int i = 0; i <= lastRow; ++i) {
            double t = x * H[i * n + k] + y * H[i * n + k + 1];
            if (!last) {
                t += z * H[i * n + k + 2];
                H[i * n + k + 2] -= t * r;
            }
            H[i * n + k + 1] -= t * q;
            H[i * n + k] -= t;
        }
        // The same columns of the transformation.
        for (int i = 0; i < n; ++i) {
            double t = x * S[i * n + k] + y * S[i * n + k + 1];
            if (!last) {
                t += z * S[i * n + k + 2];
                S[i * n + k + 2] -= t * r;
            }
            S[i * n + k + 1] -= t * q;
            S[i * n + k] -= t;
        }
    }
}

void MyMathLib::Double_QR_Iteration(double* H, double* S, int min_row, int max_row, int n, double* shift,
                                    int iteration) {
    double trace = 0.0, det = 0.0;
    Product_and_Sum_of_Shifts(H, n, max_row, shift, &trace, &det, iteration);
    const int m = Two_Consecutive_Small_Subdiagonal(H, min_row, max_row, n, trace, det);
    Double_QR_Step(H, min_row, max_row, m, trace, det, S, n);
}

void MyMathLib::Complex_Division(double a, double b, double c, double d, double* re, double* im) {
    // This is (a + bi)/(c + di). Every caller makes sure c and d are not both zero.
    const double denom = c * c + d * d;
    *re = (c * a + d * b) / denom;
    *im = (c * b - d * a) / denom;
}

void MyMathLib::BackSubstitute_Real_Vector(double* H, const double* eigen_real, const double* eigen_imag, int row,
                                           double zero_tolerance, int n) {
    // Solves (T - λI)v = 0 upward in column `row`, with v[row] = 1. A row with negative imaginary
    // part is the lower row of a 2 x 2 block, so its w and r are kept until the block's upper row.
    // l marks the first row already solved.
    const double lambda = eigen_real[row];
    H[row * n + row] = 1.0;
    double z = 0.0, s = 0.0;  // the lower row of a 2 x 2 block, kept for its upper row
    int l = row;
    for (int i = row - 1; i >= 0; --i) {
        const double w = H[i * n + i] - lambda;
        double r = 0.0;
        for (int j = l; j <= row; ++j) r += H[i * n + j] * H[j * n + row];
        if (eigen_imag[i] < 0.0) {
            z = w;
            s = r;
            continue;
        }
        l = i;
        if (eigen_imag[i] == 0.0) {
            H[i * n + row] = -r / (w != 0.0 ? w : zero_tolerance);
            continue;
        }
        // Rows i and i + 1 form a 2 x 2 block: solve them together.
        const double x = H[i * n + i + 1], y = H[(i + 1) * n + i];
        const double dr = eigen_real[i] - lambda;
        double q = dr * dr + eigen_imag[i] * eigen_imag[i];
        if (q == 0.0) q = zero_tolerance;
        const double t = (x * s - z * r) / q;
        H[i * n + row] = t;
        if (std::fabs(x) > std::fabs(z)) {
            H[(i + 1) * n + row] = (-r - w * t) / x;
        } else {
            H[(i + 1) * n + row] = (-s - y * t) / (z != 0.0 ? z : zero_tolerance);
        }
    }
}

void MyMathLib::BackSubstitute_Complex_Vector(double* H, const double* eigen_real, const double* eigen_imag, int row,
                                              double zero_tolerance, int n) {
    // The pair's eigenvalue is p + iq, with q = eigen_imag[row], which is negative. The real and
    // imaginary parts of the vector are written to columns row-1 and row.
    const int c1 = row - 1, c2 = row;  // real and imaginary part columns
    const double p = eigen_real[row], q = eigen_imag[row];
    // The last component pair is fixed so that the block's own equation holds.
    if (std::fabs(H[row * n + row - 1]) > std::fabs(H[(row - 1) * n + row])) {
        H[c1 * n + c1] = q / H[row * n + row - 1];
        H[c1 * n + c2] = -(H[row * n + row] - p) / H[row * n + row - 1];
    } else {
        Complex_Division(0.0, -H[(row - 1) * n + row], H[(row - 1) * n + row - 1] - p, q, &H[c1 * n + c1],
                         &H[c1 * n + c2]);
    }
    H[row * n + row - 1] = 0.0;
    H[row * n + row] = 1.0;
    double z = 0.0, r = 0.0, s = 0.0;
    int l = row - 1;
    for (int i = row - 2; i >= 0; --i) {
        double ra = 0.0, sa = 0.0;
        for (int j = l; j <= row; ++j) {
            ra += H[i * n + j] * H[j * n + c1];
            sa += H[i * n + j] * H[j * n + c2];
        }
        const double w = H[i * n + i] - p;
        if (eigen_imag[i] < 0.0) {
            z = w;
            r = ra;
            s = sa;
            continue;
        }
        l = i;
        if (eigen_imag[i] == 0.0) {
            double wr = w, wi = q;
            if (wr == 0.0 && wi == 0.0) wr = zero_tolerance;
            Complex_Division(-ra, -sa, wr, wi, &H[i * n + c1], &H[i * n + c2]);
            continue;
        }
        const double x = H[i * n + i + 1], y = H[(i + 1) * n + i];
        const double dr = eigen_real[i] - p;
        double vr = dr * dr + eigen_imag[i] * eigen_imag[i] - q * q;
        const double vi = dr * 2.0 * q;
        if (vr == 0.0 && vi == 0.0)
            vr = zero_tolerance * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(z));
        Complex_Division(x * r - z * ra + q * sa, x * s - z * sa - q * ra, vr, vi, &H[i * n + c1], &H[i * n + c2]);
        if (std::fabs(x) > std::fabs(z) + std::fabs(q)) {
            H[(i + 1) * n + c1] = (-ra - w * H[i * n + c1] + q * H[i * n + c2]) / x;
            H[(i + 1) * n + c2] = (-sa - w * H[i * n + c2] - q * H[i * n + c1]) / x;
        } else {
            double zr = z, zi = q;
            if (zr == 0.0 && zi == 0.0) zr = zero_tolerance;
            Complex_Division(-r - y * H[i * n + c1], -s - y * H[i * n + c2], zr, zi, &H[(i + 1) * n + c1],
                             &H[(i + 1) * n + c2]);
        }
    }
}

void MyMathLib::BackSubstitution(double* H, const double* eigen_real, const double* eigen_imag, int n) {
    // Sums the magnitudes in H: its first entry and, from row 1 down, every entry from the
    // subdiagonal rightward. The product with kEpsilon replaces any zero divisor met during
    // back-substitution.
    double norm = std::fabs(H[0]);
    for (int i = 1; i < n; ++i)
        for (int j = i - 1; j < n; ++j) norm += std::fabs(H[i * n + j]);
    double zero_tolerance = kEpsilon * norm;
    // A zero matrix still needs a divisor that is not 0.
    if (zero_tolerance == 0.0) zero_tolerance = DBL_MIN;
    // Rows with positive imaginary part are skipped. Their pair is solved from its lower row,
    // which has negative imaginary part.
    for (int row = n - 1; row >= 0; --row) {
        if (eigen_imag[row] == 0.0) {
            BackSubstitute_Real_Vector(H, eigen_real, eigen_imag, row, zero_tolerance, n);
        } else if (eigen_imag[row] < 0.0) {
            BackSubstitute_Complex_Vector(H, eigen_real, eigen_imag, row, zero_tolerance, n);
        }
    }
}

void MyMathLib::Calculate_Eigenvectors(double* H, double* S, const double* eigen_real, const double* eigen_imag,
                                       int n) {
    (void)eigen_real;
    // Multiplies S by the upper triangular vector matrix. Column k needs only rows 0..k of H.
    // Because k falls, the columns of S left of k are still unchanged when they are read. A
    // positive-imaginary column is filled together with its partner on the right.
    for (int k = n - 1; k >= 0; --k) {
        if (eigen_imag[k] > 0.0) continue;
        const bool pair = eigen_imag[k] < 0.0;
        for (int i = 0; i < n; ++i) {
            double sum = 0.0, sum1 = 0.0;
            for (int j = 0; j <= k; ++j) {
                sum += S[i * n + j] * H[j * n + k];
                if (pair) sum1 += S[i * n + j] * H[j * n + k - 1];
            }
            S[i * n + k] = sum;
            if (pair) S[i * n + k - 1] = sum1;
        }
    }
}

int MyMathLib::QR_Hessenberg_Matrix(double* H, double* S, double* eigen_real, double* eigen_imag, int n,
                                    int max_iteration_count) {
    // Expects H in Hessenberg form and S holding its transformation. It returns eigenvalues and,
    // in S, eigenvectors: one column per real value, and a complex pair's real and imaginary parts
    // in columns k-1 and k.
    if (n < 1) return 0;
    if (max_iteration_count < 1) return -1;
    double shift = 0.0;
    int row = n - 1;
    while (row >= 0) {
        int iteration = 1;
        for (;;) {
            int i = row;
            // Searches upward for a negligible subdiagonal entry. i becomes the top row of the
            // active block, or 0 if there is none.
            for (; i > 0; --i) {
                const double bound =
                    kEpsilon * (std::fabs(H[(i - 1) * n + i - 1]) + std::fabs(H[i * n + i]));
                if (std::fabs(H[i * n + i - 1]) <= bound) break;
            }
            if (i == row) {
                One_Real_Eigenvalue(H + row * n, eigen_real, eigen_imag, row, shift);
                row -= 1;
                break;
            }
            if (i == row - 1) {
                Two_Eigenvalues(H, S, eigen_real, eigen_imag, n, row - 1, shift);
                row -= 2;
                break;
            }
            Double_QR_Iteration(H, S, i, row, n, &shift, iteration);
            // The count restarts for each eigenvalue or pair split off. It returns -1 once one
            // split needs more than max_iteration_count iterations.
            if (++iteration > max_iteration_count) return -1;
        }
    }
    BackSubstitution(H, eigen_real, eigen_imag, n);
    Calculate_Eigenvectors(H, S, eigen_real, eigen_imag, n);
    return 0;
}

}  // namespace math
}  // namespace kav
