// Inversion on one hyperbola for a whole window of times, free of Python.
//
// J. A. C. Weideman and L. N. Trefethen, "Parabolic and hyperbolic contours
// for computing the Bromwich integral", Math. Comp. 76 (2007) 1341-1356: the
// Bromwich integral f(t) = (1/2 pi i) int e^(st) F(s) ds is taken along the
// left branch of the hyperbola
//     s(u) = mu (1 + sin(i u - alpha)) + SHIFT,   -inf < u < inf,
// which crosses the real axis at mu (1 - sin alpha) + SHIFT and has asymptotes
// at angles pi/2 + alpha to the real axis, with the trapezoid rule of step h:
//     f(t) ~ (h / 2 pi i) sum_k e^(s_k t) F(s_k) s'(u_k).
// F must be analytic off the negative real axis (shifted by SHIFT).  With
// u = x + i y the integrand stays analytic for -alpha < y < pi/2 - alpha: at
// y = -alpha the contour opens into the vertical line Re s = mu, at
// y = pi/2 - alpha it closes onto the negative real axis.  Their analysis of
// the trapezoid rule in that strip gives three error terms for a time t:
//     discretisation, upper edge   DE+ = exp(-(pi^2 - 2 pi alpha) / h)
//     discretisation, lower edge   DE- = exp(mu t - 2 pi alpha / h)
//     truncation at |u| = a        TE  = exp(mu t (1 - sin(alpha) cosh(a)))
// For every t in [t0, t1] = [t0, Lambda t0], DE- is worst at t1 and TE at t0.
// Equating the three fixes mu and a for each alpha,
//     mu t1 = (4 pi alpha - pi^2) / h,
//     cosh a = ((pi - 2 alpha) Lambda + (4 alpha - pi)) / ((4 alpha - pi) sin alpha),
// and, with a = N h / 2 for N nodes, the common error exp(-E N / 2) with
//     E(alpha) = (pi^2 - 2 pi alpha) / a(alpha),
// which is maximised over pi/4 < alpha < pi/2 (for Lambda = 1: alpha =
// 1.1721, a = 1.0818, mu t = 4.4921 N / 2, the paper's values).
//
// N counts the evaluations of F.  By default the rule has N nodes, used as
// given, because F need not be conjugate-symmetric.  For F with F(conj s) =
// conj F(s) (f real) the node -u holds the mirror image of the node u:
// s(-u) = conj s(u), s'(-u) = -conj s'(u), so its term is minus the conjugate
// of that at u and the pair adds up to 2i Im(term).  The folded rule then
// evaluates F on the N nodes u = 0, h, ..., (N-1) h of the upper half and is
// the rule of 2N - 1 nodes (the paper's N is this half too).
//
// Rounding: the terms near u = 0 reach exp(mu t1 (1 - sin alpha)), and their
// rounding, eps exp(mu t1 (1 - sin alpha)), grows with N when mu follows
// mu t1 = (4 pi alpha - pi^2) / h.  mu is therefore the smaller of that value
// and the one at which the rounding of the largest time equals the truncation
// error of the smallest,
//     mu (t1 (1 - sin alpha) + t0 (sin(alpha) cosh(a) - 1)) = -ln eps;
// larger N then keeps the contour and still refines h, so accuracy levels off
// instead of being lost.
#pragma once

#include "core/exp_cis.hpp"
#include "core/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv {

constexpr double MINUS_LN_EPS = 36.04365338911715;  // -ln(2^-52) = 52 ln 2

// Constants of the estimate (hyperbola_core::combine), chosen with the
// battery of bench/hyperbola_estimate.py, which measures them.
namespace hyperbola_estimate {
constexpr double STRIP_SHARE = 0.9;    // of the upper strip F is taken to be analytic in
constexpr double LAW_GAIN = 10.0;      // covers the constants of the error laws
constexpr double ROUNDING_GAIN = 8.0;  // eps per term: exponential, products, F's value
}  // namespace hyperbola_estimate

// The half-width a(alpha) of the truncated rule at which TE at t0 equals DE-
// at t1 and DE+, for Lambda = t1 / t0.
inline double hyperbola_half_width(double alpha, double lambda) {
    const double ratio =
        ((PI - 2.0 * alpha) * lambda + (4.0 * alpha - PI)) / ((4.0 * alpha - PI) * std::sin(alpha));
    return std::acosh(ratio);
}

// E(alpha): the balanced error is exp(-E N / 2).
inline double hyperbola_rate(double alpha, double lambda) {
    return (PI * PI - 2.0 * PI * alpha) / hyperbola_half_width(alpha, lambda);
}

// The alpha in (pi/4, pi/2) that maximises E: golden-section search, a fixed
// number of steps so that the result depends on Lambda alone.  E vanishes at
// both ends and has a single maximum between them.
inline double hyperbola_best_alpha(double lambda) {
    const double inverse_golden = 0.6180339887498949;
    double lo = PI / 4.0, hi = PI / 2.0;
    double x1 = hi - inverse_golden * (hi - lo), x2 = lo + inverse_golden * (hi - lo);
    double e1 = hyperbola_rate(x1, lambda), e2 = hyperbola_rate(x2, lambda);
    for (int step = 0; step < 100; ++step) {
        if (e1 >= e2) {
            hi = x2;
            x2 = x1;
            e2 = e1;
            x1 = hi - inverse_golden * (hi - lo);
            e1 = hyperbola_rate(x1, lambda);
        } else {
            lo = x1;
            x1 = x2;
            e1 = e2;
            x2 = lo + inverse_golden * (hi - lo);
            e2 = hyperbola_rate(x2, lambda);
        }
    }
    return 0.5 * (lo + hi);
}

// The estimate takes the rule's error as that of the rule on every other
// node, exp(-E N / 4), times the same factor exp(-E N / 4).  That holds while
// the coarse rule has converged, by at least a factor e: E N / 4 >= 1.  Past
// it both rules err alike and their difference bounds neither: the window is
// wider than N nodes serve (E falls like 1 / ln Lambda) and the estimate is
// infinite.
constexpr double LEAST_COARSE_DECAY = 1.0;

// Whether N nodes on the contour of alpha serve the ratio Lambda (a rate
// lost to overflow, for alpha near pi/4 and huge Lambda, serves nothing).
inline bool hyperbola_serves(std::int64_t N, double alpha, double lambda) {
    return hyperbola_rate(alpha, lambda) * (0.25 * static_cast<double>(N)) >= LEAST_COARSE_DECAY;
}

// alpha, h and mu of N nodes for the window [t0, t1].
struct hyperbola_contour {
    double alpha;
    double h;
    double mu;
};

inline hyperbola_contour hyperbola_contour_for(std::int64_t N, double t0, double t1) {
    const double lambda = t1 / t0;
    const double alpha = hyperbola_best_alpha(lambda);
    const double a = hyperbola_half_width(alpha, lambda);
    const double h = (2.0 * a) / static_cast<double>(N);
    const double sin_alpha = std::sin(alpha);
    const double balanced = (4.0 * PI * alpha - PI * PI) / (h * t1);
    const double rounding =
        MINUS_LN_EPS / (t1 * (1.0 - sin_alpha) + t0 * (sin_alpha * std::cosh(a) - 1.0));
    return {alpha, h, std::min(balanced, rounding)};
}

// The parameters of a Hyperbola inverter (the package's class, bound like the
// records of include/zorv), validated when an inversion runs.
struct Hyperbola {
    int N = 128;                       // evaluations of F per request
    double SHIFT = 0.0;                // moves the contour right, past singularities of F
    std::optional<double> t_min;       // the ends of the window; an end left out is
    std::optional<double> t_max;       // taken from the times of each request
    bool conjugate_symmetric = false;  // F(conj s) = conj F(s): N of a rule of 2N - 1
};

class hyperbola_core {
public:
    using value_type = cplx;
    static constexpr const char* name = "Hyperbola";
    static constexpr bool shared_abscissae = true;

    // An end of the window left out is taken from the times of the request.
    // With conjugate_symmetric, the N evaluations of F are the upper half of
    // a rule of 2N - 1 nodes.
    hyperbola_core(int N, double SHIFT, std::optional<double> t_min = std::nullopt,
                   std::optional<double> t_max = std::nullopt, bool conjugate_symmetric = false)
        : N_(N),
          symmetric_(conjugate_symmetric),
          shift_(SHIFT),
          given_min_(t_min),
          given_max_(t_max) {
        if (N_ < 2) {
            throw std::invalid_argument("Hyperbola: N must be >= 2");
        }
        for (const std::optional<double>& end : {t_min, t_max}) {
            if (end && !(*end > 0.0 && std::isfinite(*end))) {
                throw std::invalid_argument(
                    "Hyperbola: t_min and t_max must be positive and finite");
            }
        }
        if (t_min && t_max && !(*t_min < *t_max)) {
            throw std::invalid_argument("Hyperbola: t_min must be less than t_max");
        }
        t0_ = t_min ? *t_min : (t_max ? *t_max : 1.0);
        t1_ = t_max ? *t_max : t0_;
    }

    std::int64_t nodes_per_time() const { return N_; }

    // The nodes of the rule that the N evaluations stand for.
    std::int64_t rule_nodes() const { return symmetric_ ? 2 * std::int64_t{N_} - 1 : N_; }

    // The window of a request: the given ends, the others from the range of
    // the finite times.  A time outside a given end is refused (IEEE
    // comparisons: a NaN time passes, and its f is NaN).
    void take_times(const std::vector<double>& times) {
        double lowest = INF, highest = -lowest;
        for (const double t : times) {
            if (given_min_ && t < *given_min_) {
                throw std::domain_error("Hyperbola: t = " + number(t) +
                                        " lies below t_min = " + number(*given_min_));
            }
            if (given_max_ && t > *given_max_) {
                throw std::domain_error("Hyperbola: t = " + number(t) +
                                        " lies above t_max = " + number(*given_max_));
            }
            if (std::isfinite(t)) {
                lowest = std::min(lowest, t);
                highest = std::max(highest, t);
            }
        }
        const bool any = lowest <= highest;
        t0_ = given_min_ ? *given_min_ : (any ? lowest : (given_max_ ? *given_max_ : 1.0));
        t1_ = given_max_ ? *given_max_ : (any ? std::max(highest, t0_) : t0_);
        if (!std::isfinite(t1_ / t0_)) {
            throw std::invalid_argument("Hyperbola: the window [" + number(t0_) + ", " +
                                        number(t1_) + "] is too wide");
        }
    }

    // The nodes u_k = m_k h/2, with m_k = 2k - (N-1) (the whole rule,
    // symmetric about 0) or m_k = 2k (its upper half): the same nodes as the
    // last N of the rule of 2N - 1 nodes.  s and s' of u and -u are made from
    // the same cosh and sinh, so they are exact conjugates (s) and negated
    // conjugates (s').
    void prepare() {
        contour_ = hyperbola_contour_for(rule_nodes(), t0_, t1_);
        served_ = hyperbola_serves(rule_nodes(), contour_.alpha, t1_ / t0_);
        const double alpha = contour_.alpha, mu = contour_.mu, half_h = 0.5 * contour_.h;
        const double sin_alpha = std::sin(alpha), cos_alpha = std::cos(alpha);
        // The split nodes run to whole steps of TERM_LANES, the nodes past N
        // zero (see for_each_term).
        const std::size_t lanes = static_cast<std::size_t>(whole_lanes(N_));
        for (std::vector<double>* part : {&s_re_, &s_im_, &ds_re_, &ds_im_}) {
            part->assign(lanes, 0.0);
        }
        abs_s_.resize(static_cast<std::size_t>(N_));
        copies_.resize(static_cast<std::size_t>(N_));
        for (int k = 0; k < N_; ++k) {
            const std::int64_t j = 2 * std::int64_t{k} - (symmetric_ ? 0 : N_ - 1);
            const double u = static_cast<double>(j < 0 ? -j : j) * half_h;
            const double ch = std::cosh(u), sh = std::sinh(u);
            const double re = mu * (1.0 - sin_alpha * ch) + shift_;
            const double im = mu * (cos_alpha * sh);
            const double dre = mu * (sh * sin_alpha), dim = mu * (ch * cos_alpha);
            // s'(u) = i mu cos(i u - alpha) = mu (-sinh u sin alpha + i cosh u cos alpha)
            const std::size_t at = static_cast<std::size_t>(k);
            s_re_[at] = re;
            s_im_[at] = j < 0 ? -im : im;
            ds_re_[at] = j < 0 ? dre : -dre;
            ds_im_[at] = dim;
            abs_s_[at] = std::abs(cplx(re, im));
            copies_[at] = copies(k);
        }
        weight_ = contour_.h / TWO_PI;
        values_ = nullptr;  // the sizes of the terms change with s'
        const double h = contour_.h;
        // The upper edge closes onto the negative real axis, where F's
        // singularities lie: the strip is taken as 0.9 of its width.
        upper_gain_ =
            std::exp(-(hyperbola_estimate::STRIP_SHARE * (PI * PI - 2.0 * PI * alpha)) / (2.0 * h));
        lower_gain_ = std::exp(-(PI * alpha) / h);
        // The upper edge dominates the coarse rule's error while
        // exp(mu t - pi alpha / h) < exp(-2 - (pi^2 - 2 pi alpha) / (2 h)).  The
        // probe stays at t0/2 or later: the truncation error there is about
        // the square root of that at t0, still below what the probe reads.
        const double clear = ((2.0 * PI * alpha - 0.5 * PI * PI) / h - 2.0) / mu;
        probe_time_ = std::max(clear, 0.5 * t0_);
    }

    // The N abscissae shared by every time.
    void fill(cplx* s) const {
        for (int k = 0; k < N_; ++k) {
            const std::size_t at = static_cast<std::size_t>(k);
            s[k] = cplx(s_re_[at], s_im_[at]);
        }
    }

    // f(t) = Im(acc) h / 2 pi with acc = sum_k e^(s_k t) F_k s'_k over the
    // whole rule, summed in increasing k over the nodes evaluated (each with
    // its mirror image when folded): (h / 2 pi i) acc has real part
    // Im(acc) h / 2 pi.
    double combine(double t, const cplx* F) const {
        if (at_infinity(t)) {
            return NAN_VALUE;
        }
        cplx acc(0.0, 0.0);
        for_each_term(t, F, [&](int k, cplx x) { acc = acc + share(k, x); });
        return weight_ * acc.imag();
    }

    // w_k = -i (h / 2 pi) c_k e^(s_k t) s'_k, c_k the copies node k stands for:
    // f(t) = Re(sum_k w_k F_k) up to rounding, since Im x = Re(-i x).
    void weights(double t, cplx* w) const {
        if (at_infinity(t)) {
            std::fill(w, w + N_, cplx(NAN_VALUE, NAN_VALUE));
            return;
        }
        for (int k = 0; k < N_; ++k) {
            const std::size_t at = static_cast<std::size_t>(k);
            const cplx x =
                std::exp(cplx(s_re_[at] * t, s_im_[at] * t)) * cplx(ds_re_[at], ds_im_[at]);
            const double c = weight_ * copies(k);
            w[k] = cplx(c * x.imag(), -(c * x.real()));
        }
    }

    // f(t) as above (the same operations in the same order, so the same bits)
    // and an estimate of its absolute error.
    //
    // Every other node is a trapezoid rule of step 2h over the same range, so
    // |S_2h - S_h| is the discretisation error of the coarse rule.  A
    // trapezoid rule in a strip of half-width d errs by about exp(-2 pi d /
    // step), so each edge's error at step h is its error at 2h times
    // exp(-pi d / h): d = pi/2 - alpha for the upper edge (taken as 0.9 of
    // it), d = alpha for the lower.  At large t the lower edge's error at step
    // 2h, exp(mu t - pi alpha / h), swamps the comparison, so the upper edge is
    // read at a probe time where mu t is small enough for it to dominate; its
    // error does not grow with t (Re s <= mu (1 - sin(alpha + y)) there), so
    // the probe bounds it at later times.  Where F's strip is narrower than
    // assumed (a strong singularity at the origin, exp(-1/s)), the coarse
    // error exceeds its expected size and the square law diff^2 / size takes
    // over.  A factor 10 covers the constants of these laws.  Added: the two
    // end terms (truncation), and the rounding floor 8 eps sum |term| (1 +
    // |s t|): an exponential, two complex products and F's value per term,
    // the exponential's rounding growing with |s t|.  Folded, the coarse rule
    // is every other node of the rule of 2N - 1 nodes, symmetric about 0 as
    // well, and every node counts with its mirror image.  On a window wider
    // than the rule serves (hyperbola_serves) the estimate is infinite.
    //
    // What no rule on these nodes can see: exp(2 pi i u / h) is constant on
    // the grid, so the part of the error at that frequency is made alike by
    // both rules (and by any combination of them) and cancels in their
    // difference.  F that turns by about 2 pi per node near the crossing s0
    // puts its error there (exp(-a sqrt(s)) turns by a mu cos(alpha) h /
    // (2 sqrt(s0)) per node), and the estimate, which reads the coarse rule
    // at the other frequencies, can fall far short.  Rounding is not the
    // cause: the same sums in exact arithmetic give the same values.
    //
    // The probes of every time from probe_time on are the same two times:
    // their sums are kept for the values of the last take_values.
    double combine(double t, const cplx* F, double* error) {
        if (at_infinity(t)) {
            *error = INF;
            return NAN_VALUE;
        }
        if (F != values_) {
            take_values(F);
        }
        const rule_sums sums = sums_at(t, F);
        const double f = weight_ * sums.acc.imag();
        const double diff = weight_ * std::abs(2.0 * sums.even - sums.acc);
        coarse_reading reading{diff, weight_ * sums.size};
        const double probe = std::min(t, probe_time_);
        if (probe < t) {
            reading = coarse_difference(probe, F, 0);
        }
        // The difference of the two rules oscillates with t and can pass
        // through zero; the larger of two probes an octave apart is kept.
        const double second = std::max(0.5 * probe, 0.5 * t0_);
        if (second < probe) {
            const coarse_reading other = coarse_difference(second, F, 1);
            if (other.diff > reading.diff) {
                reading = other;
            }
        }
        const double probe_diff = reading.diff, probe_size = reading.size;
        double upper = probe_diff * upper_gain_;
        if (probe_size > 0.0) {
            upper = std::max(upper, probe_diff * (probe_diff / probe_size));
        }
        const double lower = diff * lower_gain_;
        using namespace hyperbola_estimate;
        double estimate = LAW_GAIN * (upper + lower) + weight_ * sums.ends +
                          ROUNDING_GAIN * EPS * (weight_ * sums.size);
        if (std::isnan(f) || std::isnan(estimate) || !served_) {
            estimate = INF;
        }
        *error = estimate;
        return f;
    }

    // The values of F the next estimates are made from (at the same address
    // as before or not): the sizes |F_k s'_k| of the terms, and the probes'
    // sums forgotten.
    void take_values(const cplx* F) {
        values_ = F;
        size_.resize(static_cast<std::size_t>(N_));
        for (std::size_t k = 0; k < size_.size(); ++k) {
            size_[k] = std::abs(F[k]) * std::abs(cplx(ds_re_[k], ds_im_[k]));
        }
        for (coarse_reading& kept : probes_) {
            kept.time = std::numeric_limits<double>::quiet_NaN();
        }
    }

    // The contour of the last prepare(), for tests and measurements.
    const hyperbola_contour& contour() const { return contour_; }

private:
    // Terms made at a time, on the stack: enough for the vector loops to run
    // at full width, small enough to stay in the first-level cache.
    static constexpr int TERM_BLOCK = 64;
    // The vector loops make this many terms a step (the widest registers
    // hold 8 doubles); a count short of a whole step ends in a remainder that
    // the compiled loop makes at about twice the cost per term.
    static constexpr int TERM_LANES = 8;

    static int whole_lanes(int count) { return (count + TERM_LANES - 1) / TERM_LANES * TERM_LANES; }

    // visit(k, x_k) for the terms x_k = e^(s_k t) F_k s'_k in increasing k,
    // the exponentials of a block of nodes made together in vector loops.
    // With growth, visit(k, x_k, e^(Re s_k t)).  A last block short of a
    // whole step of lanes is made whole: its values are copied beside zeros
    // (the nodes past N are zero), whose terms e^0 0 0 are made and not
    // visited.  A lane's arithmetic does not depend on its place, so each
    // term keeps its bits.
    template <bool growth = false, class Visit>
    void for_each_term(double t, const cplx* F, Visit&& visit) const {
        double x_re[TERM_BLOCK], x_im[TERM_BLOCK], e[growth ? TERM_BLOCK : 1];
        double tail[2 * TERM_BLOCK];  // a short block's F, re and im
        for (int first = 0; first < N_; first += TERM_BLOCK) {
            const int count = std::min(TERM_BLOCK, N_ - first);
            const int lanes = whole_lanes(count);
            const std::size_t at = static_cast<std::size_t>(first);
            const split_nodes nodes{s_re_.data() + at, s_im_.data() + at, ds_re_.data() + at,
                                    ds_im_.data() + at};
            const cplx* values = F + first;
            if (lanes != count) {
                // complex<double> is an array of two doubles ([complex.numbers])
                const double* given = reinterpret_cast<const double*>(values);
                std::copy(given, given + 2 * count, tail);
                std::fill(tail + 2 * count, tail + 2 * lanes, 0.0);
                values = reinterpret_cast<const cplx*>(tail);
            }
            hyperbola_terms(nodes, t, values, lanes, x_re, x_im, growth ? e : nullptr);
            for (int i = 0; i < count; ++i) {
                if constexpr (growth) {
                    visit(first + i, cplx(x_re[i], x_im[i]), e[i]);
                } else {
                    visit(first + i, cplx(x_re[i], x_im[i]));
                }
            }
        }
    }

    // visit(first, count, x_re, x_im, e) for each block of terms made
    // together (e: the growths e^(Re s_k t), with growth; else null).  The
    // loop is for_each_term's, written again: for_each_term written over it
    // made the plain sum 4-5 % slower (GCC 12, the rule of all 127 nodes).
    template <bool growth, class Visit>
    void for_each_block(double t, const cplx* F, Visit&& visit) const {
        double x_re[TERM_BLOCK], x_im[TERM_BLOCK], e[growth ? TERM_BLOCK : 1];
        double tail[2 * TERM_BLOCK];  // a short block's F, re and im
        for (int first = 0; first < N_; first += TERM_BLOCK) {
            const int count = std::min(TERM_BLOCK, N_ - first);
            const int lanes = whole_lanes(count);
            const std::size_t at = static_cast<std::size_t>(first);
            const split_nodes nodes{s_re_.data() + at, s_im_.data() + at, ds_re_.data() + at,
                                    ds_im_.data() + at};
            const cplx* values = F + first;
            if (lanes != count) {
                // complex<double> is an array of two doubles ([complex.numbers])
                const double* given = reinterpret_cast<const double*>(values);
                std::copy(given, given + 2 * count, tail);
                std::fill(tail + 2 * count, tail + 2 * lanes, 0.0);
                values = reinterpret_cast<const cplx*>(tail);
            }
            hyperbola_terms(nodes, t, values, lanes, x_re, x_im, growth ? e : nullptr);
            visit(first, count, x_re, x_im, growth ? e : nullptr);
        }
    }

    // At t = inf the terms of the nodes right of the origin grow without
    // bound and turn without limit: the rule has no value there (NaN, as
    // for the other methods).
    static bool at_infinity(double t) { return t == INF; }
    static constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

    // How many nodes of the rule node k stands for: itself and, folded, its
    // mirror image -u (the node u = 0 is its own).
    double copies(int k) const { return symmetric_ && k > 0 ? 2.0 : 1.0; }

    // Node k's part of the rule's sum.  Folded, the term x at u and -conj(x)
    // at -u add up to 2i Im(x): their real parts cancel exactly.
    cplx share(int k, cplx x) const { return symmetric_ ? cplx(0.0, copies(k) * x.imag()) : x; }

    // Whether node k belongs to the rule on every other node (the even nodes
    // of the whole rule; node k of the upper half is node k + N - 1 there).
    bool in_coarse_rule(int k) const {
        return (std::int64_t{k} + (symmetric_ ? N_ - 1 : 0)) % 2 == 0;
    }

    // The sums of the rule at t, in node order: the whole rule, the rule on
    // every other node, sum |term| (1 + |s t|) and the end terms' size, with
    // |term| = e^(Re s t) |F s'| (the sizes of take_values) and |s t| = |s| t.
    struct rule_sums {
        cplx acc{0.0, 0.0}, even{0.0, 0.0};
        double size = 0.0, ends = 0.0;
    };

    // The sizes of a block's terms, c_k (|term_k| (1 + |s_k| t)), are made
    // in a loop of their own, which the compiler vectorises (each lane the
    // scalar operations on its term); the sums then run in node order.
    rule_sums sums_at(double t, const cplx* F) const {
        rule_sums r;
        double weighted[TERM_BLOCK];
        for_each_block<true>(
            t, F,
            [&](int first, int count, const double* x_re, const double* x_im,
                const double* growth) {
                const double* size = size_.data() + first;
                const double* abs_s = abs_s_.data() + first;
                const double* copies = copies_.data() + first;
                for (int i = 0; i < count; ++i) {
                    weighted[i] = copies[i] * ((growth[i] * size[i]) * (1.0 + abs_s[i] * t));
                }
                for (int i = 0; i < count; ++i) {
                    const int k = first + i;
                    const cplx both = share(k, cplx(x_re[i], x_im[i]));
                    r.acc = r.acc + both;
                    if (in_coarse_rule(k)) {
                        r.even = r.even + both;
                    }
                    r.size += weighted[i];
                }
                // the end terms, node 0 (whole rule only) before node N - 1
                if (!symmetric_ && first == 0) {
                    r.ends += copies[0] * (growth[0] * size[0]);
                }
                if (first + count == N_) {
                    r.ends += copies[count - 1] * (growth[count - 1] * size[count - 1]);
                }
            });
        return r;
    }

    // |S_2h - S_h| and the size of the rule at a probe time.
    struct coarse_reading {
        double diff, size;
        double time = std::numeric_limits<double>::quiet_NaN();
    };

    // The reading at probe time t, kept in slot `kept` (first or second
    // probe) for the next time that probes there.
    coarse_reading coarse_difference(double t, const cplx* F, int kept) {
        coarse_reading& reading = probes_[kept];
        if (!(reading.time == t)) {
            const rule_sums r = sums_at(t, F);
            reading = {weight_ * std::abs(2.0 * r.even - r.acc), weight_ * r.size, t};
        }
        return reading;
    }

    // The shortest text that reads back as x, as Python prints it.
    static std::string number(double x) {
        char text[32];
        const std::to_chars_result end = std::to_chars(text, text + sizeof text, x);
        return std::string(text, end.ptr);
    }

    int N_;
    bool symmetric_;
    double shift_;
    std::optional<double> given_min_, given_max_;
    double t0_ = 1.0, t1_ = 1.0;
    hyperbola_contour contour_{};
    bool served_ = true;  // whether the rule serves the window's ratio (estimates finite)
    std::vector<double> s_re_, s_im_, ds_re_, ds_im_;  // s_k and s'_k, split for the vector loops
    std::vector<double> abs_s_;                        // |s_k|
    std::vector<double> copies_;                       // copies(k)
    // The estimates' view of the values last taken: where they are, the
    // sizes |F_k s'_k|, the readings of the two probes.
    const cplx* values_ = nullptr;
    std::vector<double> size_;
    coarse_reading probes_[2];
    double weight_ = 0.0;
    double upper_gain_ = 0.0, lower_gain_ = 0.0, probe_time_ = 0.0;
};

}  // namespace zorv
