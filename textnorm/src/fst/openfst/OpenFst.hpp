#pragma once

// C++17 only: the transducer library's own headers.
#include <fst/fstlib.h>

#include "fst/Grammar.hpp"

namespace textnorm::grammar {

using Arc = ::fst::StdArc;
using Transducer = ::fst::VectorFst<Arc>;

struct Grammar::Impl {
    Transducer transducer;
};

// Sets the library up once per process before its first use: its errors are reported through the error property
// instead of ending the process.
void configure_openfst();

}  // namespace textnorm::grammar
