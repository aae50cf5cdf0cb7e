// Module entry of the project's extension modules: pybind11's multi-phase
// initialisation, preceded by the refusal of a sub-interpreter.  pybind11's
// internals on Python 3.11 take the main interpreter's thread state, so an
// import in a sub-interpreter would wait for ever; it fails with ImportError
// before any of pybind11's internals are touched, in both the init function
// and the exec slot.  The import in the main interpreter is unchanged.
#pragma once

#include "bindings/pybind.hpp"

namespace zorv::binding {

inline bool in_sub_interpreter(const char* module) {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) {
        return false;
    }
    PyErr_Format(PyExc_ImportError,
                 "%s does not support sub-interpreters; import it in the main "
                 "interpreter",
                 module);
    return true;
}

}  // namespace zorv::binding

// ZORV_MODULE(name, m) { body }: as PYBIND11_MODULE(name, m) { body }.
#define ZORV_MODULE(name, variable)                                                          \
    static int pybind11_exec_##name(PyObject*);                                              \
    static int zorv_guarded_exec_##name(PyObject* module) {                                  \
        if (::zorv::binding::in_sub_interpreter(#name)) {                                    \
            return -1;                                                                       \
        }                                                                                    \
        return pybind11_exec_##name(module);                                                 \
    }                                                                                        \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {                                   \
        PYBIND11_CHECK_PYTHON_VERSION                                                        \
        if (::zorv::binding::in_sub_interpreter(#name)) {                                    \
            return nullptr;                                                                  \
        }                                                                                    \
        try {                                                                                \
            pybind11::detail::ensure_internals();                                            \
            static ::pybind11::detail::slots_array slots =                                   \
                ::pybind11::detail::init_slots(&zorv_guarded_exec_##name);                   \
            static PyModuleDef def{PyModuleDef_HEAD_INIT, #name,   nullptr, 0,      nullptr, \
                                   slots.data(),          nullptr, nullptr, nullptr};        \
            return PyModuleDef_Init(&def);                                                   \
        }                                                                                    \
        PYBIND11_CATCH_INIT_EXCEPTIONS                                                       \
        return nullptr;                                                                      \
    }                                                                                        \
    PYBIND11_MODULE_EXEC(name, variable)
