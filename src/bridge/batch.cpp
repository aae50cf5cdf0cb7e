#include "zorv/pybind.hpp"

#include "bridge/batch.hpp"

#include <cstring>
#include <string>

namespace zorv {
namespace {

// The one place that calls the user's transform.  T is double or
// std::complex<double>; both have the memory layout of the NumPy element
// (float64, or complex128 = real part then imaginary part), so values move
// by flat copies.
template <class T>
void evaluate_batch(const py::function& Fs, const T* s, T* out, int n) {
    py::array_t<T> abscissae(n);
    if (n > 0) {
        std::memcpy(abscissae.mutable_data(), s, sizeof(T) * static_cast<std::size_t>(n));
    }

    const py::object returned = Fs(abscissae);

    // Any object NumPy can cast to the element type is accepted, in any shape;
    // its values are read in row-major order.
    const auto values = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(returned);
    if (!values) {
        throw py::type_error("Fs must return a numpy array with the same dtype as its input; got " +
                             py::str(py::type::handle_of(returned)).cast<std::string>());
    }
    if (values.size() != n) {
        throw py::value_error("Fs returned an array of length " + std::to_string(values.size()) +
                              "; expected " + std::to_string(n));
    }
    if (n > 0) {
        std::memcpy(out, values.data(), sizeof(T) * static_cast<std::size_t>(n));
    }
}

}  // namespace

void evaluate_real_batch(const py::function& Fs, const double* s, double* out, int n) {
    evaluate_batch(Fs, s, out, n);
}

void evaluate_complex_batch(const py::function& Fs, const std::complex<double>* s,
                            std::complex<double>* out, int n) {
    evaluate_batch(Fs, s, out, n);
}

}  // namespace zorv
