// e^x (cos y + i sin y) for arrays of (x, y), in loops the compiler
// vectorises, and the terms of the hyperbola's rule made with it.
//
// The per-lane arithmetic is plain IEEE double (no fused operations, no table
// look-ups, selections by bit masks), so every vector width gives the bits of
// the scalar loop.  Lanes outside the ranges where the reductions are exact
// (|x| > 708, |y| > 2^20, NaN) are recomputed with std::exp of the complex
// argument, as are products that come out NaN in both parts (the complex
// product's recovery of infinities, C99 Annex G).
#pragma once

#include "core/numbers.hpp"

#include <cstdint>

namespace zorv {

// e^x[k] (cos y[k] + i sin y[k]) for k < n into (re[k], im[k]).
void exp_cis(const double* x, const double* y, std::int64_t n, double* re, double* im);

// The contour's nodes in split form: s_k and s'_k.
struct split_nodes {
    const double* s_re;
    const double* s_im;
    const double* ds_re;
    const double* ds_im;
};

// x_k = (e^(s_k t) F_k) s'_k for k < n, the exponent formed component by
// component (Re s_k t, Im s_k t), into (x_re[k], x_im[k]); unless growth is
// null, e^(Re s_k t) into growth[k].
void hyperbola_terms(const split_nodes& nodes, double t, const cplx* F, std::int64_t n,
                     double* x_re, double* x_im, double* growth = nullptr);

// The vector width the kernels run at on this processor ("avx512", "avx2",
// "sse2"), for measurements.
const char* exp_cis_width();

}  // namespace zorv
