#include "bindings/pybind.hpp"

#include "bindings/entry.hpp"
#include "bindings/register_dehoog_lines.hpp"
#include "bindings/register_inverter.hpp"
#include "bindings/register_plan.hpp"

#include <string>
#include <tuple>

namespace zorv::binding {

// "Hyperbola(N=128, SHIFT=0.0, t_min=None, t_max=None, conjugate_symmetric=False)"
template <class Record>
std::string parameters_repr(const Record& record) {
    std::string text = std::string(method<Record>::name) + "(";
    bool first = true;
    std::apply(
        [&](const auto&... p) {
            ((text += (first ? "" : ", ") + std::string(p.name) + "=" +
                      py::repr(py::cast(record.*(p.field))).template cast<std::string>(),
              first = false),
             ...);
        },
        method<Record>::parameters);
    return text + ")";
}

}  // namespace zorv::binding

// The package's compiled part: the Hyperbola inverter, the plan class of
// every method and plan(inverter, t), which makes the plan of any inverter.
// The classes of _zorv are found through pybind11's registry of types, so
// _zorv must be imported first (the package does).
ZORV_MODULE(_compiled, m) {
    using namespace zorv;
    m.doc() = "The compiled part of the zorv package: Hyperbola and the plans of every inverter";
    binding::register_inverter<Hyperbola>(m).def("__repr__", &binding::parameters_repr<Hyperbola>);
    binding::register_plan<Stehfest>(m);
    binding::register_plan<Talbot>(m);
    binding::register_plan<DeHoog>(m);
    binding::register_plan<Hyperbola>(m);
    binding::register_dehoog_lines(m);
    m.def(
        "plan",
        [](const py::object& inverter, const py::object&) -> py::object {
            throw py::type_error(
                "Plan: expected a zorv inverter (Stehfest, Talbot, DeHoog, Hyperbola); got " +
                py::type::handle_of(inverter).attr("__name__").cast<std::string>());
        },
        py::arg("inverter"), py::arg("t"));
    m.def(
        "hyperbola_rate",
        [](double ratio) { return hyperbola_rate(hyperbola_best_alpha(ratio), ratio); },
        py::arg("ratio"),
        "E of the balanced error exp(-E N / 2) of a hyperbola of N nodes for the window ratio "
        "t_max / t_min, at the contour's best angle: the rate the rule's nodes are chosen by.");
}
