// Gaver-Stehfest inversion of a transform that is real on the positive axis:
//     f(t) ~ (ln 2 / t) * sum_{k=1..N} V_k F(k ln 2 / t),  N even, 2 <= N <= 20.
#pragma once

namespace zorv {

// The parameters of a Stehfest inverter, validated when an inversion runs.
struct Stehfest {
    int N = 18;  // number of terms
};

}  // namespace zorv
