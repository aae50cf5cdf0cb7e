// Evaluation of the user's transform F at a batch of abscissae: one Python
// call with one NumPy array holding all of them.
//
// A method writes its abscissae straight into the array that F receives.
// What F returns is converted to an aligned, C-contiguous array of the element
// type (copied only when its type or layout requires it), counted, and its
// values copied into storage the batch owns before any reference to F's
// objects is released: releasing them may run Python code (a __del__, another
// thread) that writes to or frees that array, and nothing it does may change
// a result.
#pragma once

#include "zorv/pybind.hpp"

#include <complex>
#include <vector>

namespace zorv {

template <class T>  // double or std::complex<double>
class abscissa_batch {
public:
    // A new one-dimensional NumPy array of n elements (float64 or complex128).
    explicit abscissa_batch(int n) : n_(n), argument_(n) {}

    // Where the n abscissae go, before evaluation.
    T* abscissae() { return argument_.mutable_data(); }

    // Calls Fs once with the array and returns the n values F(s_i), valid while
    // this batch lives.  Throws TypeError when NumPy cannot convert what Fs
    // returned to the element type (the conversion's own error as its cause),
    // ValueError when it holds a number of elements other than n; an exception
    // raised by Fs, and an interrupt, exit or memory error raised during the
    // conversion, propagate unchanged.
    const T* evaluate(const py::function& Fs);

private:
    int n_;  // kept apart from the array: Fs may resize its argument in place
    py::array_t<T> argument_;
    std::vector<T> values_;
};

// The real batch of the Gaver-Stehfest method and the complex batch of the
// contour methods.
using real_batch = abscissa_batch<double>;
using complex_batch = abscissa_batch<std::complex<double>>;

inline const double* evaluate_real_batch(const py::function& Fs, real_batch& batch) {
    return batch.evaluate(Fs);
}

inline const std::complex<double>* evaluate_complex_batch(const py::function& Fs,
                                                          complex_batch& batch) {
    return batch.evaluate(Fs);
}

// An aligned array of element type T holding the values of any object NumPy
// can cast to T, in row-major order when contiguous is true (NumPy copies
// only when the type, the alignment or, if asked, the layout requires it).
// Returns a null object, with the Python error set, when the conversion fails.
template <class T>
py::array aligned_array(py::handle object, bool contiguous);

// True for an ndarray of booleans or numbers: NumPy casts it to float64 or
// complex128 keeping its shape, without failing but for want of memory, so
// its shape can be judged before the conversion copies it (a broadcast array
// may be far larger in values than in memory).
bool holds_numbers(py::handle object);

// The pending conversion error of F's return value: an interrupt, exit or
// memory error propagates unchanged; any other becomes a TypeError, "<what>;
// got <type of the object>", with the original attached as its cause.
[[noreturn]] void raise_conversion_error(py::handle object, const char* what);

extern template class abscissa_batch<double>;
extern template class abscissa_batch<std::complex<double>>;

}  // namespace zorv
