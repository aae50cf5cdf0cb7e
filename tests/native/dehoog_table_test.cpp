// One vector width of the De Hoog quotient-difference table, called directly,
// against the scalar routine bit for bit (NaN included), and whole tables
// against the rhombus rules written with std::complex<double> arithmetic.
//
// Usage: dehoog_table_test WIDTH [random_rows]
// Prints "WIDTH: ... agree" and exits 0; exits 77 when this processor or
// build lacks the width; prints the first difference and exits 1.
#include "core/dehoog.hpp"
#include "core/dehoog_table.hpp"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using zorv::cplx;
using zorv::qd_kernels;

std::uint64_t bits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

bool identical(double p, double q) { return bits(p) == bits(q); }

// NaN where NaN (any NaN), otherwise the same bits.
bool same_value(double p, double q) { return (std::isnan(p) && std::isnan(q)) || identical(p, q); }

const double INF = std::numeric_limits<double>::infinity();

// Operands that take every path of the quotient: zeros of both signs,
// infinities, NaN (the table's one NaN), subnormals, the scaling thresholds,
// and magnitudes whose products overflow or underflow.
const std::vector<double> SPECIAL = {0.0,          -0.0,
                                     1.0,          -1.0,
                                     0.5,          3.0,
                                     INF,          -INF,
                                     DBL_MIN,      -DBL_MIN,
                                     DBL_MAX,      -DBL_MAX,
                                     DBL_TRUE_MIN, DBL_EPSILON,
                                     1e-300,       -1e300,
                                     1e154,        1e-160,
                                     DBL_MAX / 2,  DBL_MAX / 3,
                                     4.9e-309,     zorv::table_nan()};

std::mt19937_64 rng(20261215);

// A double of random sign and mantissa, of any exponent (extreme) or near 1,
// now and then a special operand.
double draw(bool extreme) {
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    std::uniform_int_distribution<int> wide(-1074, 1023), narrow(-40, 40);
    std::uniform_int_distribution<std::size_t> pick(0, SPECIAL.size() - 1);
    if (std::uniform_int_distribution<int>(0, 49)(rng) == 0) {
        return SPECIAL[pick(rng)];
    }
    return std::ldexp(mantissa(rng), extreme ? wide(rng) : narrow(rng));
}

struct columns {
    std::vector<double> a, b, c, d;  // numerator and denominator parts
    explicit columns(std::size_t n) : a(n), b(n), c(n), d(n) {}
};

// divide of `width` against the scalar routine on rows [from, from + n),
// and against std::complex<double> division (NaN by class).
bool divide_agrees(const qd_kernels& width, const columns& in, std::size_t from, std::int64_t n) {
    const std::size_t size = static_cast<std::size_t>(n) + 16;
    std::vector<double> x(size, 7.0), y(size, 7.0), sx(size, 7.0), sy(size, 7.0);
    width.divide(n, &in.a[from], &in.b[from], &in.c[from], &in.d[from], x.data(), y.data());
    zorv::scalar_qd_kernels().divide(n, &in.a[from], &in.b[from], &in.c[from], &in.d[from],
                                     sx.data(), sy.data());
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t k = from + i;
        if (!identical(x[i], sx[i]) || !identical(y[i], sy[i])) {
            std::printf("%s divide row %zu of %" PRId64
                        ": (%a, %a) / (%a, %a) = (%a, %a), scalar (%a, %a)\n",
                        width.name, i, n, in.a[k], in.b[k], in.c[k], in.d[k], x[i], y[i], sx[i],
                        sy[i]);
            return false;
        }
        if (static_cast<std::int64_t>(i) >= n) {
            if (x[i] != 7.0 || y[i] != 7.0) {
                std::printf("%s divide wrote row %zu past the %" PRId64 " rows\n", width.name, i,
                            n);
                return false;
            }
            continue;
        }
        const cplx library = cplx(in.a[k], in.b[k]) / cplx(in.c[k], in.d[k]);
        if (!same_value(x[i], library.real()) || !same_value(y[i], library.imag())) {
            std::printf("%s divide: (%a, %a) / (%a, %a) = (%a, %a), library (%a, %a)\n", width.name,
                        in.a[k], in.b[k], in.c[k], in.d[k], x[i], y[i], library.real(),
                        library.imag());
            return false;
        }
    }
    return true;
}

// Every pair of special complex operands, in runs of 1 to 19 rows so that
// each width meets full and partial blocks at every offset.
long special_quotients(const qd_kernels& width) {
    const std::size_t k = SPECIAL.size();
    columns in(k * k * k * k);
    std::size_t row = 0;
    for (double a : SPECIAL)
        for (double b : SPECIAL)
            for (double c : SPECIAL)
                for (double d : SPECIAL) {
                    in.a[row] = a;
                    in.b[row] = b;
                    in.c[row] = c;
                    in.d[row] = d;
                    ++row;
                }
    std::size_t from = 0;
    for (std::int64_t n = 1; from < row; n = n % 19 + 1) {
        const std::int64_t rows = std::min<std::int64_t>(n, static_cast<std::int64_t>(row - from));
        if (!divide_agrees(width, in, from, rows)) return -1;
        from += static_cast<std::size_t>(rows);
    }
    return static_cast<long>(row);
}

long random_quotients(const qd_kernels& width, long count) {
    columns in(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const bool extreme = i % 2 == 0;
        in.a[i] = draw(extreme);
        in.b[i] = draw(extreme);
        in.c[i] = draw(extreme);
        in.d[i] = draw(extreme);
    }
    for (long from = 0; from < count; from += 1000) {
        if (!divide_agrees(width, in, static_cast<std::size_t>(from),
                           std::min<long>(1000, count - from)))
            return -1;
    }
    return count;
}

// One rhombus step of n on random columns q(., r), e(., r-1) of n + 2 rows,
// against the scalar routine: every row of both columns, and nothing written
// past them.
bool rhombus_agrees(const qd_kernels& width, std::int64_t n, bool extreme) {
    const std::size_t rows = static_cast<std::size_t>(n) + 2, size = rows + 16;
    std::vector<double> q_re(size, 7.0), q_im(size, 7.0), e_re(size, 7.0), e_im(size, 7.0);
    for (std::size_t i = 0; i < rows; ++i) {
        q_re[i] = draw(extreme);
        q_im[i] = draw(extreme);
        e_re[i] = draw(extreme);
        e_im[i] = draw(extreme);
    }
    std::vector<double> sq_re = q_re, sq_im = q_im, se_re = e_re, se_im = e_im;
    width.rhombus(n, q_re.data(), q_im.data(), e_re.data(), e_im.data());
    zorv::scalar_qd_kernels().rhombus(n, sq_re.data(), sq_im.data(), se_re.data(), se_im.data());
    for (std::size_t i = 0; i < size; ++i) {
        if (!identical(q_re[i], sq_re[i]) || !identical(q_im[i], sq_im[i]) ||
            !identical(e_re[i], se_re[i]) || !identical(e_im[i], se_im[i])) {
            std::printf("%s rhombus step of %" PRId64
                        ", row %zu: q (%a, %a) e (%a, %a), scalar q (%a, %a) e (%a, %a)\n",
                        width.name, n, i, q_re[i], q_im[i], e_re[i], e_im[i], sq_re[i], sq_im[i],
                        se_re[i], se_im[i]);
            return false;
        }
    }
    return true;
}

long rhombus_steps(const qd_kernels& width, long trials) {
    long steps = 0;
    for (long trial = 0; trial < trials; ++trial) {
        for (std::int64_t n = 0; n <= 40; ++n) {
            if (!rhombus_agrees(width, n, trial % 2 == 0)) return -1;
            ++steps;
        }
    }
    return steps;
}

// The factors of a perturbation pattern against the signs drawn here from the
// generator, in the order of the element-by-element table: the quotients of
// the first column, then per step the differences and the quotients.  At an
// order whose pattern is stored and at one whose columns are drawn per table,
// twice over (the second table must see the same factors).
bool pattern_agrees(std::int64_t M) {
    const double eta = 0x1p-30;
    zorv::perturbation_pattern pattern(M, eta, 7u);
    for (int table = 0; table < 2; ++table) {
        std::uint32_t state = 7u;
        const auto factor = [&] {
            state = state * 1664525u + 1013904223u;
            return 1.0 + eta * ((state >> 31) != 0 ? 1.0 : -1.0);
        };
        const double* first = pattern.first_column();
        for (std::int64_t i = 0; i < 2 * M; ++i) {
            if (!identical(first[i], factor())) {
                std::printf("pattern M = %" PRId64 ": first column row %" PRId64 "\n", M, i);
                return false;
            }
        }
        for (std::int64_t r = 1; r <= M; ++r) {
            const std::int64_t n = 2 * (M - r);
            const double* step = pattern.step(n);
            std::vector<double> e(static_cast<std::size_t>(n) + 1);
            for (double& f : e) f = factor();
            for (std::int64_t i = 0; i <= n; ++i) {
                const double q = i < n ? factor() : 0.0;
                if (!identical(step[i], e[i]) || (i < n && !identical(step[n + 1 + i], q))) {
                    std::printf("pattern M = %" PRId64 ": step %" PRId64 " row %" PRId64 "\n", M, r,
                                i);
                    return false;
                }
            }
        }
    }
    return true;
}

// The rhombus rules with std::complex<double> arithmetic, in the order of the
// scalar routine: the coefficients d_0..d_2M.
std::vector<cplx> reference_coefficients(std::int64_t M, const std::vector<cplx>& values) {
    std::vector<cplx> a = values, q(static_cast<std::size_t>(2 * M)),
                      e(static_cast<std::size_t>(2 * M + 1), cplx(0.0, 0.0)),
                      d(static_cast<std::size_t>(2 * M + 1));
    a[0] = cplx(a[0].real() * 0.5, a[0].imag() * 0.5);
    d[0] = a[0];
    for (std::int64_t i = 0; i < 2 * M; ++i) q[i] = a[i + 1] / a[i];
    for (std::int64_t r = 1; r <= M; ++r) {
        for (std::int64_t i = 0; i <= 2 * (M - r); ++i) e[i] = (q[i + 1] - q[i]) + e[i + 1];
        d[2 * r - 1] = -q[0];
        d[2 * r] = -e[0];
        if (r < M) {
            for (std::int64_t i = 0; i < 2 * (M - r); ++i) q[i] = (e[i + 1] * q[i + 1]) / e[i];
        }
    }
    return d;
}

// Values of F = 1/(s + 1) on De Hoog's abscissae for t = 1 (a table that
// converges), or random values with zeros, infinities and NaN of F's own kind
// (positive, with a payload) among them.
std::vector<cplx> table_values(std::int64_t M, bool hostile) {
    std::vector<cplx> a(static_cast<std::size_t>(2 * M + 1));
    const double gamma = 4.605170185988092 / 4.0, T = 4.0;
    double nan_payload;
    const std::uint64_t payload = 0x7FF8000000012345u;
    std::memcpy(&nan_payload, &payload, sizeof nan_payload);
    for (std::int64_t k = 0; k <= 2 * M; ++k) {
        a[k] = 1.0 / (cplx(gamma, (static_cast<double>(k) * zorv::PI) / T) + 1.0);
        if (hostile) {
            a[k] = cplx(draw(k % 3 == 0), draw(false));
            const int pick = std::uniform_int_distribution<int>(0, 39)(rng);
            if (pick == 0) a[k] = cplx(0.0, 0.0);
            if (pick == 1) a[k] = cplx(nan_payload, 1.0);
            if (pick == 2) a[k] = cplx(INF, -2.0);
        }
    }
    return a;
}

int polls = 0;
void count_poll() { ++polls; }

// The rounding model written out with std::complex<double>: every quotient and
// difference multiplied by its factor as it is computed, the next quotients
// computed from the perturbed differences.
std::vector<cplx> perturbed_reference(std::int64_t M, const std::vector<cplx>& values, double eta,
                                      std::uint32_t seed) {
    std::uint32_t state = seed;
    const auto perturbed = [&](cplx x) {
        state = state * 1664525u + 1013904223u;
        return x * (1.0 + eta * ((state >> 31) != 0 ? 1.0 : -1.0));
    };
    std::vector<cplx> a = values, q(static_cast<std::size_t>(2 * M)),
                      e(static_cast<std::size_t>(2 * M + 1), cplx(0.0, 0.0)),
                      d(static_cast<std::size_t>(2 * M + 1));
    a[0] *= 0.5;
    d[0] = a[0];
    for (std::int64_t i = 0; i < 2 * M; ++i) q[i] = perturbed(a[i + 1] / a[i]);
    for (std::int64_t r = 1; r <= M; ++r) {
        for (std::int64_t i = 0; i <= 2 * (M - r); ++i)
            e[i] = perturbed((q[i + 1] - q[i]) + e[i + 1]);
        d[2 * r - 1] = -q[0];
        d[2 * r] = -e[0];
        for (std::int64_t i = 0; i < 2 * (M - r); ++i)
            q[i] = perturbed((e[i + 1] * q[i + 1]) / e[i]);
    }
    return d;
}

// The perturbed table of the error estimate through this width: the same bits
// as through the scalar routine, for M = 1..60 and at an order whose pattern
// is drawn per table.  Where the table converges (F = 1/(s + 1)), it is the
// model above to first order in eta: the coefficients differ from the model's
// by a thousandth of the model's own change.
long perturbed_tables(const qd_kernels& width) {
    long count = 0;
    std::vector<std::int64_t> orders;
    for (std::int64_t M = 1; M <= 60; ++M) orders.push_back(M);
    orders.push_back(zorv::perturbation_pattern::STORED_PATTERN_ORDER + 3);
    for (const std::int64_t M : orders) {
        for (const bool hostile : {false, true}) {
            const std::vector<cplx> a = table_values(M, hostile);
            zorv::qd_workspace plain(M, width), w(M, width), s(M, zorv::scalar_qd_kernels());
            zorv::perturbation_pattern p_w(M, 0x1p-30, 1u), p_s(M, 0x1p-30, 1u);
            zorv::continued_fraction_coefficients(M, a.data(), plain, nullptr);
            zorv::perturbed_continued_fraction_coefficients(M, plain, w, p_w, nullptr);
            zorv::perturbed_continued_fraction_coefficients(M, plain, s, p_s, nullptr);
            for (std::int64_t k = 0; k <= 2 * M; ++k) {
                const cplx got = w.d()[k], scalar = s.d()[k], unperturbed = plain.d()[k];
                if (!identical(got.real(), scalar.real()) ||
                    !identical(got.imag(), scalar.imag())) {
                    std::printf(
                        "%s perturbed M = %" PRId64 " d_%" PRId64 ": (%a, %a), scalar (%a, %a)\n",
                        width.name, M, k, got.real(), got.imag(), scalar.real(), scalar.imag());
                    return -1;
                }
                if (!hostile && M <= 20) {
                    const cplx model = perturbed_reference(M, a, 0x1p-30, 1u)[k];
                    if (!(std::abs(got - model) <= 1e-3 * std::abs(model - unperturbed))) {
                        std::printf("%s perturbed M = %" PRId64 " d_%" PRId64
                                    ": (%a, %a), the model (%a, %a), unperturbed (%a, %a)\n",
                                    width.name, M, k, got.real(), got.imag(), model.real(),
                                    model.imag(), unperturbed.real(), unperturbed.imag());
                        return -1;
                    }
                }
            }
            ++count;
        }
    }
    return count;
}

// Whole tables of M = 1..200 through this width: the same bits as through the
// scalar routine, and the values of the std::complex rules.  The interrupt
// poll runs as often through every width.
long tables(const qd_kernels& width) {
    long count = 0;
    for (std::int64_t M = 1; M <= 200; ++M) {
        for (const bool hostile : {false, true}) {
            const std::vector<cplx> a = table_values(M, hostile);
            zorv::qd_workspace w(M, width), s(M, zorv::scalar_qd_kernels());
            polls = 0;
            zorv::continued_fraction_coefficients(M, a.data(), w, count_poll);
            const int width_polls = polls;
            polls = 0;
            zorv::continued_fraction_coefficients(M, a.data(), s, count_poll);
            const std::vector<cplx> reference = reference_coefficients(M, a);
            if (width_polls != polls) {
                std::printf("%s M = %" PRId64 ": %d polls, scalar %d\n", width.name, M, width_polls,
                            polls);
                return -1;
            }
            for (std::int64_t k = 0; k <= 2 * M; ++k) {
                const cplx got = w.d()[k], scalar = s.d()[k];
                if (!identical(got.real(), scalar.real()) ||
                    !identical(got.imag(), scalar.imag()) ||
                    !same_value(got.real(), reference[k].real()) ||
                    !same_value(got.imag(), reference[k].imag())) {
                    std::printf("%s M = %" PRId64 " d_%" PRId64
                                ": (%a, %a), scalar (%a, %a), std::complex (%a, %a)\n",
                                width.name, M, k, got.real(), got.imag(), scalar.real(),
                                scalar.imag(), reference[k].real(), reference[k].imag());
                    return -1;
                }
            }
            ++count;
        }
    }
    // A table large enough to poll between its columns.
    const std::int64_t M = 400;
    zorv::qd_workspace w(M, width);
    polls = 0;
    zorv::continued_fraction_coefficients(M, table_values(M, false).data(), w, count_poll);
    if (polls == 0) {
        std::printf("%s M = %" PRId64 ": the poll never ran\n", width.name, M);
        return -1;
    }
    return count;
}

// The estimate's recurrences through this width's kernel (where it has one):
// the same states, bit for bit, as the scalar routine, for 1..8 recurrences
// of random coefficients at random z and of lengths n = 2..120; and a false
// return where a product meets an infinity that makes NaN in both parts.
bool recurrence_states_equal(const zorv::recurrence_state& p, const zorv::recurrence_state& q) {
    const double a[8] = {p.Ar, p.Ai, p.Apr, p.Api, p.Br, p.Bi, p.Bpr, p.Bpi};
    const double b[8] = {q.Ar, q.Ai, q.Apr, q.Api, q.Br, q.Bi, q.Bpr, q.Bpi};
    for (int i = 0; i < 8; ++i) {
        if (!identical(a[i], b[i])) return false;
    }
    return true;
}

long recurrences(const qd_kernels& width) {
    if (width.recurrences == nullptr) return 0;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> uniform(-2.0, 2.0);
    long count = 0;
    for (std::int64_t n = 2; n <= 120; n += 3) {
        for (int chains = 1; chains <= zorv::RECURRENCE_LANES; ++chains) {
            std::vector<std::vector<cplx>> d(static_cast<std::size_t>(chains));
            std::vector<const cplx*> rows;
            std::vector<const double*> parts;
            std::vector<cplx> z;
            std::vector<double> z_parts;
            for (auto& column : d) {
                for (std::int64_t k = 0; k <= n; ++k)
                    column.emplace_back(uniform(rng), uniform(rng));
                rows.push_back(column.data());
                parts.push_back(reinterpret_cast<const double*>(column.data()));
                z.emplace_back(std::polar(1.0, 3.0 * uniform(rng)));
                z_parts.push_back(z.back().real());
                z_parts.push_back(z.back().imag());
            }
            for (const bool infinite : {false, true}) {
                if (infinite) d[0][static_cast<std::size_t>(n / 2)] = cplx(INFINITY, INFINITY);
                zorv::recurrence_state got[8], track[4], want[8], want_track[4];
                const bool settled =
                    width.recurrences(chains, parts.data(), z_parts.data(), n, got, track);
                zorv::scalar_recurrences(chains, rows.data(), z.data(), n, want, want_track);
                if (infinite) {
                    if (settled && n >= 4) {
                        std::printf("%s recurrences n = %" PRId64 ": an infinite product passed\n",
                                    width.name, n);
                        return -1;
                    }
                    continue;
                }
                bool same = settled;
                for (int j = 0; j < chains; ++j)
                    same = same && recurrence_states_equal(got[j], want[j]);
                for (std::int64_t k = std::max<std::int64_t>(1, n - 5); k <= n - 2; ++k) {
                    same = same &&
                           recurrence_states_equal(track[k - (n - 5)], want_track[k - (n - 5)]);
                }
                if (!same) {
                    std::printf("%s recurrences n = %" PRId64
                                ", %d of them: differ from the scalar routine\n",
                                width.name, n, chains);
                    return -1;
                }
                ++count;
            }
        }
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s WIDTH [random_rows]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const long random_rows = argc > 2 ? std::atol(argv[2]) : 1000000;
    int count = 0;
    const qd_kernels* const* widths = zorv::qd_kernel_widths(&count);
    const qd_kernels* width = nullptr;
    for (int i = 0; i < count; ++i) {
        if (name == widths[i]->name) width = widths[i];
    }
    if (width == nullptr) {
        std::printf("%s: not in this build\n", name.c_str());
        return 77;
    }
    if (!width->supported()) {
        std::printf("%s: this processor lacks it\n", name.c_str());
        return 77;
    }
    const long special = special_quotients(*width);
    if (special < 0) return 1;
    const long random = random_quotients(*width, random_rows);
    if (random < 0) return 1;
    const long steps = rhombus_steps(*width, 200);
    if (steps < 0) return 1;
    const long whole = tables(*width);
    if (whole < 0) return 1;
    const long perturbed = perturbed_tables(*width);
    if (perturbed < 0) return 1;
    const long recurrence_runs = recurrences(*width);
    if (recurrence_runs < 0) return 1;
    for (const std::int64_t M : {std::int64_t{1}, std::int64_t{2}, std::int64_t{20},
                                 zorv::perturbation_pattern::STORED_PATTERN_ORDER + 1}) {
        if (!pattern_agrees(M)) return 1;
    }
    std::printf(
        "%s (%d lanes): %ld special and %ld random quotients, %ld rhombus steps, %ld "
        "tables, %ld perturbed tables and %ld runs of the estimate's recurrences "
        "agree\n",
        width->name, width->lanes, special, random, steps, whole, perturbed, recurrence_runs);
    return 0;
}
