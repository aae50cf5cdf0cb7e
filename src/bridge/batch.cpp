#include "zorv/pybind.hpp"

#include "bridge/batch.hpp"

#include <string>

namespace zorv {

template <class T>
const T* abscissa_batch<T>::evaluate(const py::function& Fs) {
    const py::object returned = Fs(argument_);

    // Any object NumPy can cast to the element type is accepted, in any shape;
    // its values are read in row-major order.  No copy is made when it is
    // already a C-contiguous array of the element type.
    values_ = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(returned);
    if (!values_) {
        throw py::type_error("Fs must return a numpy array with the same dtype as its input; got " +
                             py::str(py::type::handle_of(returned)).cast<std::string>());
    }
    if (values_.size() != n_) {
        throw py::value_error("Fs returned an array of length " + std::to_string(values_.size()) +
                              "; expected " + std::to_string(n_));
    }
    return values_.data();
}

template class abscissa_batch<double>;
template class abscissa_batch<std::complex<double>>;

}  // namespace zorv
