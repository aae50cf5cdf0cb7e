// Evaluation of the user's transform F at a batch of abscissae: one Python
// call with one NumPy array holding all of them.
//
// A method writes its abscissae straight into the array that F receives.
// What F returns is converted to an aligned, C-contiguous array of the element
// type (copied only when its type or layout requires it) and counted.  The
// values must not change while they are combined, whatever Python code runs
// meanwhile: a __del__ of F's objects, a signal handler at an interrupt poll.
// So the batch keeps F's returned object and the converted array until it
// ends (nothing of F's is released, so no __del__ runs, before the
// combination is over), and copies the values only when Python code could
// reach the array (see private_to_call).
#pragma once

#include "bindings/pybind.hpp"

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
    py::object returned_;  // what Fs returned, released with the batch
    py::array converted_;  // its conversion, whose values are combined
    std::vector<T> copy_;  // a copy of them, when Python code can reach them
};

// Whether no Python code can reach the memory of `converted`, an array this
// call holds alongside `returned` (what F returned) and `argument` (what F
// received): the array owns its memory (no base object whose memory it
// views), its only references are the call's own, and no weak reference can
// produce another.  Python code reaches an object only through a reference,
// so such an array is changed or freed by nothing but this call.
bool private_to_call(const py::array& converted, const py::object& returned,
                     const py::array& argument);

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
