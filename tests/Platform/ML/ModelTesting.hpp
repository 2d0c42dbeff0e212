#pragma once

// Multi-arrays of given values, their values back, and the kind of MLModelError an action throws, for the
// tests that go through MLModel and MLMultiArray.

#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

inline std::shared_ptr<platform::ml::MLMultiArray> multiArray(std::vector<std::int64_t> shape, const std::vector<double>& values,
                                                              platform::ml::MLMultiArrayDataType type = platform::ml::MLMultiArrayDataType::float32) {
    auto array = std::make_shared<platform::ml::MLMultiArray>(std::move(shape), type);
    for (std::size_t i = 0; i < values.size(); ++i) (*array)[static_cast<std::int64_t>(i)] = values[i];
    return array;
}

inline std::vector<double> arrayValues(const platform::ml::MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array[i].doubleValue());
    return values;
}

// The kind of the MLModelError `action` throws; records a failure when it throws none.
inline platform::ml::MLModelError::Kind modelErrorKind(const std::function<void()>& action, std::string* message = nullptr) {
    try {
        action();
    } catch (const platform::ml::MLModelError& error) {
        if (message) *message = error.what();
        return error.kind();
    }
    ADD_FAILURE() << "no MLModelError thrown";
    return platform::ml::MLModelError::Kind::invalidArgument;
}

}  // namespace testsupport
