#pragma once

#include "Platform/ML/Bundle/BundleMetadata.hpp"
#include "Platform/ML/Runtime/Mil/ProgramLoader.hpp"

#include <string>
#include <vector>

namespace platform::ml::bundle {

// The metadata one function of a compiled ML program presents, from the program itself and the bundle's
// metadata.json: states from the program's state parameters, flexibility of "?" dimensions from
// metadata.json, else from the FlexibleShapeInformation attribute, else any size from 1 (logged).
// For the default function, metadata.json must agree with the program (names, data types, ranks);
// disagreement is invalidBundle naming `origin`.
BundleMetadata programFunctionMetadata(const runtime::mil::ProgramFile& program, const runtime::mil::ProgramFile::LoadedFunction& function,
                                       const BundleMetadata& bundle, bool isDefaultFunction, const std::string& origin);

// Every state buffer the program's functions declare (for MLModel::makeState).
std::vector<StateSchema> programStates(const runtime::mil::ProgramFile& program, const std::string& origin);

}  // namespace platform::ml::bundle
