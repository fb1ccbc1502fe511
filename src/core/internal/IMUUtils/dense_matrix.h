// Dense real matrix routines: products, sub-blocks, Cholesky factorisation
// and inverse, triangular solves and inverses, reduction to upper Hessenberg
// form and the eigenvalues and eigenvectors of a Hessenberg matrix by the
// Francis double-shift QR algorithm.
//
// Matrices are row-major double arrays owned and sized by the caller. Routines
// that can fail return 0 on success and -1 on failure (the arrays then hold
// partial results); a dimension below 1 does nothing and succeeds.
#pragma once

namespace kav {
namespace math {

class MyMathLib {
public:
    MyMathLib() = delete;

    static void Copy_Vector(double* d, const double* s, int n);
    static void Get_Submatrix(double* S, int mrows, int mcols, const double* A, int ncols, int row, int col);
    static void Identity_Matrix(double* A, int n);
    static void Interchange_Rows(double* A, int row1, int row2, int ncols);
    static void Interchange_Columns(double* A, int col1, int col2, int nrows, int ncols);
    static void Matrix_x_Its_Transpose(double* C, const double* A, int nrows, int ncols);
    static void Multiply_Matrices(double* C, const double* A, int nrows, int ncols, const double* B, int mcols);
    static void Transpose_Square_Matrix(double* A, int n);

    // A = L Lt in place: L in the lower triangle, Lt in the upper, one
    // shared diagonal. -1 when a pivot is not positive.
    static int Choleski_LU_Decomposition(double* A, int n);
    // The full symmetric inverse from that layout, in place.
    static int Choleski_LU_Inverse(double* LU, int n);
    static int Choleski_LU_Solve(const double* LU, const double* B, double* x, int n);
    static int Lower_Triangular_Solve(const double* L, const double* B, double* x, int n);
    static int Upper_Triangular_Solve(const double* U, const double* B, double* x, int n);
    static int Lower_Triangular_Inverse(double* L, int n);
    static int Upper_Triangular_Inverse(double* U, int n);

    // Reduces A in place to upper Hessenberg H with A0 S = S H. -1 when the
    // index array cannot be allocated.
    static int Hessenberg_Form_Elementary(double* A, double* S, int n);
    static void Hessenberg_Elementary_Transform(double* H, double* S, const int* perm, int n);

    // Eigenvalues (eigen_real + i eigen_imag) of the Hessenberg H, and in S
    // (the reduction's transformation) the eigenvectors as columns: for a
    // complex pair at i-1, i the real part in column i-1 and the imaginary
    // part in column i, eigenvector of eigen_real[i-1] + i eigen_imag[i-1].
    // H is destroyed. -1 when one eigenvalue needs more than
    // max_iteration_count steps.
    static int QR_Hessenberg_Matrix(double* H, double* S, double* eigen_real, double* eigen_imag, int n,
                                    int max_iteration_count);
    static void One_Real_Eigenvalue(double* Hrow, double* eigen_real, double* eigen_imag, int row, double shift);
    static void Two_Eigenvalues(double* H, double* S, double* eigen_real, double* eigen_imag, int n, int row,
                                double shift);
    static void Update_Row(double* H, double cos, double sin, int n, int k);
    static void Update_Column(double* H, double cos, double sin, int n, int k);
    static void Update_Transformation(double* S, double cos, double sin, int n, int k);
    static void Product_and_Sum_of_Shifts(double* H, int n, int max_row, double* shift, double* trace, double* det,
                                          int iteration);
    static int Two_Consecutive_Small_Subdiagonal(double* H, int min_row, int max_row, int n, double trace,
                                                 double det);
    static void Double_QR_Step(double* H, int min_row, int max_row, int start_row, double trace, double det,
                               double* S, int n);
    static void Double_QR_Iteration(double* H, double* S, int min_row, int max_row, int n, double* shift,
                                    int iteration);
    static void BackSubstitution(double* H, const double* eigen_real, const double* eigen_imag, int n);
    static void BackSubstitute_Real_Vector(double* H, const double* eigen_real, const double* eigen_imag, int row,
                                           double zero_tolerance, int n);
    static void BackSubstitute_Complex_Vector(double* H, const double* eigen_real, const double* eigen_imag, int row,
                                              double zero_tolerance, int n);
    static void Calculate_Eigenvectors(double* H, double* S, const double* eigen_real, const double* eigen_imag,
                                       int n);
    static void Complex_Division(double a, double b, double c, double d, double* re, double* im);
};

}  // namespace math
}  // namespace kav
