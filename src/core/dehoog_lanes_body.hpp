// The vector kernels of the quotient-difference table, written once over the
// lane operations of a width.  dehoog_table.cpp includes this body once per
// width, inside that width's namespace and target region, after the width's
// lane operations:
//
//   LANES             doubles in a register
//   vec, mask         a register of LANES doubles; the result of a comparison
//   set1(x)           x in every lane
//   load(p), store(p, v)                 LANES doubles from and to p
//   load_first(p, lanes)                 the first lanes (a lane mask, not
//                                        all of them) from p, 1.0 in the rest
//   store_first(p, v, lanes)             the first lanes of v to p
//   store_aligned(p, v)                  to storage aligned to the register
//   add, sub, mul, div, abs              IEEE double in every lane
//   less, greater, at_least              ordered comparisons (false for NaN)
//   both(m, k), select(m, a, b), bits(m) m and k; a where m, b elsewhere;
//                                        the lanes of m as a lane mask
//   next_row(lo, hi)                     lanes 1..LANES-1 of lo, then lane 0
//                                        of hi: rows i+1.. from the blocks of
//                                        rows i.. and i+LANES..
//
// and followed by the width's quotient_rows (declared below).  Every lane
// performs the scalar routine's operations on its row in the scalar
// routine's order, so every width gives the scalar routine's bits.  No
// include guard: each inclusion compiles these functions anew for its width.

constexpr unsigned ALL_LANES = (1u << LANES) - 1;

struct block {
    vec re, im;
};

// The quotients of a block, and the lanes that settled (a lane mask).
struct quotients {
    block z;
    unsigned settled;
};

// In every lane, (a + ib) / (c + id) by the plain formulas of complex_quotient
// (Smith's method on the larger of |c| and |d|, chosen by mask, not by
// branch).  A lane settles when its operands need no scaling (the larger
// denominator part in [DBL_EPSILON, DBL_MAX/2), both numerator parts at least
// DBL_MIN; false for NaN) and its ratio is normal: there complex_quotient
// performs exactly these operations, and its recovery of infinite results
// cannot apply, since with such operands the formulas never give NaN in both
// parts (the ratio has magnitude at most 1 and the denominator
// p ratio + q = (p^2 + q^2)/q is finite and nonzero, so a NaN can only come
// from inf - inf in one numerator, and then the other has inf + inf).  A NaN
// in a product fails the tests of the quotient that takes it, so its lane
// goes to the scalar routine, product included.
[[gnu::always_inline]] inline quotients quotient(block n, block den) {
    const vec a = n.re, b = n.im, c = den.re, d = den.im;
    const mask m = less(abs(c), abs(d));  // divide by d in these lanes
    const vec larger = select(m, abs(d), abs(c));
    const vec tiny = set1(TINY);
    const mask unscaled = both(both(less(larger, set1(BIG)), at_least(larger, set1(SMALL))),
                               both(at_least(abs(a), tiny), at_least(abs(b), tiny)));
    const vec p = select(m, c, d), q = select(m, d, c);
    const vec u = select(m, a, b), v = select(m, b, a);
    const vec ratio = div(p, q);
    const mask normal_ratio = greater(abs(ratio), tiny);
    const vec denom = add(mul(p, ratio), q);
    const vec vr = mul(v, ratio);
    const vec x = div(add(mul(u, ratio), v), denom);
    const vec y = div(select(m, sub(vr, u), sub(u, vr)), denom);
    return {{x, y}, bits(both(unscaled, normal_ratio))};
}

// The quotients of a block's rows (a lane mask, not empty) in the narrowest
// registers that hold them: the divider's time grows with the register's
// width, not with the rows in use.  The lanes past the rows are left
// undefined; they are never stored.  Defined by each width after this body.
[[gnu::always_inline]] inline quotients quotient_rows(block n, block den, unsigned rows);

// (a + ib)(c + id) = (ac - bd) + i(ad + bc), as std::complex<double>
// multiplication computes it when neither part is NaN.
[[gnu::always_inline]] inline block multiply(block s, block t) {
    return {sub(mul(s.re, t.re), mul(s.im, t.im)), add(mul(s.re, t.im), mul(s.im, t.re))};
}

// e(i, r) = (q(i+1, r) - q(i, r)) + e(i+1, r-1)
[[gnu::always_inline]] inline block difference(block q, block q_next, block e_next) {
    return {add(sub(q_next.re, q.re), e_next.re), add(sub(q_next.im, q.im), e_next.im)};
}

// Rows i.. of a column of `rows` rows; rows past the end are 1.0.
[[gnu::always_inline]] inline vec load_column(const double* p, std::int64_t i, std::int64_t rows) {
    if (i + LANES <= rows) {
        return load(p + i);
    }
    return i < rows ? load_first(p + i, rows_from<LANES>(i, rows)) : set1(1.0);
}

[[gnu::always_inline]] inline block load_rows(const double* re, const double* im, std::int64_t i,
                                              std::int64_t rows) {
    return {load_column(re, i, rows), load_column(im, i, rows)};
}

// The rows of a lane mask of z.
[[gnu::always_inline]] inline void store_block(block z, unsigned rows, double* re, double* im) {
    if (rows == ALL_LANES) {
        store(re, z.re);
        store(im, z.im);
    } else if (rows != 0u) {
        store_first(re, z.re, rows);
        store_first(im, z.im, rows);
    }
}

// Rows i+1.. from the blocks of rows i.. and i+LANES...
[[gnu::always_inline]] inline block next_rows(block lo, block hi) {
    return {next_row(lo.re, hi.re), next_row(lo.im, hi.im)};
}

[[gnu::always_inline]] inline void spill(block s, block t, spilled<LANES>& o) {
    store_aligned(o.a, s.re);
    store_aligned(o.b, s.im);
    store_aligned(o.c, t.re);
    store_aligned(o.d, t.im);
}

// Quotients whose lanes did not all settle: the others by the scalar routine
// from the spilled operands (o.e, o.f the rhombus quotient's divisor).
void store_settled(quotients r, unsigned rows, const spilled<LANES>& o, bool rhombus, double* re,
                   double* im) {
    alignas(64) double x[LANES], y[LANES];
    store_aligned(x, r.z.re);
    store_aligned(y, r.z.im);
    if (rhombus) {
        settle_rhombus<LANES>(rows & ~r.settled, o, x, y);
    } else {
        settle_division<LANES>(rows & ~r.settled, o, x, y);
    }
    store_rows<LANES>(rows, x, y, re, im);
}

void divide(std::int64_t n, const double* num_re, const double* num_im, const double* den_re,
            const double* den_im, double* out_re, double* out_im) {
    for (std::int64_t i = 0; i < n; i += LANES) {
        const unsigned rows = rows_from<LANES>(i, n);
        const block num = load_rows(num_re, num_im, i, n), den = load_rows(den_re, den_im, i, n);
        const quotients r = quotient_rows(num, den, rows);
        if ((r.settled & rows) == rows) {
            store_block(r.z, rows, out_re + i, out_im + i);
            continue;
        }
        spilled<LANES> o;
        spill(num, den, o);
        store_settled(r, rows, o, false, out_re + i, out_im + i);
    }
}

// The differences e(., r) of a step, a block at a time: the step's columns
// walked in blocks of LANES rows from row 0, so that every block it loads is
// one block an earlier step stored, with row i+1 shifted in from the next
// block in registers.
struct difference_walk {
    std::int64_t rows;  // of q(., r) and e(., r-1) read
    const double *q_re, *q_im, *e_re, *e_im;
    block q, q_hi, e_hi, d;

    [[gnu::always_inline]] static block differences(block q_at, block q_next, block e_at,
                                                    block e_next) {
        return difference(q_at, next_rows(q_at, q_next), next_rows(e_at, e_next));
    }

    // Before the first block: d holds e(0.., r).
    [[gnu::always_inline]] void start() {
        q = load_rows(q_re, q_im, 0, rows);
        q_hi = load_rows(q_re, q_im, LANES, rows);
        e_hi = load_rows(e_re, e_im, LANES, rows);
        d = differences(q, q_hi, load_rows(e_re, e_im, 0, rows), e_hi);
    }

    // The differences of the block after row i's.
    [[gnu::always_inline]] block next_differences(std::int64_t i, block& q_far,
                                                  block& e_far) const {
        q_far = load_rows(q_re, q_im, i + 2 * LANES, rows);
        e_far = load_rows(e_re, e_im, i + 2 * LANES, rows);
        return differences(q_hi, q_far, e_hi, e_far);
    }

    [[gnu::always_inline]] void advance(block q_far, block e_far, block d_hi) {
        q = q_hi;
        q_hi = q_far;
        e_hi = e_far;
        d = d_hi;
    }
};

void rhombus(std::int64_t n, double* q_re, double* q_im, double* e_re, double* e_im) {
    difference_walk w{n + 2, q_re, q_im, e_re, e_im, {}, {}, {}, {}};
    w.start();
    for (std::int64_t i = 0; i <= n; i += LANES) {
        block q_far, e_far;
        const block d_hi = w.next_differences(i, q_far, e_far);
        store_block(w.d, rows_from<LANES>(i, n + 1), e_re + i, e_im + i);
        if (i < n) {
            const unsigned quotient_rows_of_block = rows_from<LANES>(i, n);
            const block e_next = next_rows(w.d, d_hi), q_next = next_rows(w.q, w.q_hi);
            const quotients r =
                quotient_rows(multiply(e_next, q_next), w.d, quotient_rows_of_block);
            if ((r.settled & quotient_rows_of_block) == quotient_rows_of_block) {
                store_block(r.z, quotient_rows_of_block, q_re + i, q_im + i);
            } else {
                spilled<LANES> o;
                spill(e_next, q_next, o);
                store_aligned(o.e, w.d.re);
                store_aligned(o.f, w.d.im);
                store_settled(r, quotient_rows_of_block, o, true, q_re + i, q_im + i);
            }
        }
        w.advance(q_far, e_far, d_hi);
    }
}

// The perturbed step as the plain loops of perturbed_rhombus_rows, which the
// compiler vectorises for this width (in the tables of De Hoog's orders as
// fast as a walk of the lanes at 4 and 8 lanes).
void perturbed_rhombus(std::int64_t n, const double* factor, const double* q_re, const double* q_im,
                       const double* e_re, const double* e_im, double* e_out_re, double* e_out_im,
                       double* q_out_re, double* q_out_im) {
    perturbed_rhombus_rows(n, factor, q_re, q_im, e_re, e_im, e_out_re, e_out_im, q_out_re,
                           q_out_im);
}
