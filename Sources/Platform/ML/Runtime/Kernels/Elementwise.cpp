// Element-wise operators: unary maths and activations, broadcasting arithmetic, comparisons, logic,
// Where and Clip.

#include "Platform/ML/Runtime/Kernels/Activations.hpp"
#include "Platform/ML/Runtime/Kernels/Broadcast.hpp"
#include "Platform/ML/Runtime/Kernels/FastMath.hpp"
#include "Platform/ML/Runtime/Kernels/FusedAttributes.hpp"
#include "Platform/ML/Runtime/Kernels/Kernels.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <limits>
#include <optional>

namespace platform::ml::runtime::kernels {

namespace {

// Elements per parallel chunk: below this a loop of additions ends before a section could be handed out.
// Loops of exponentials and the like cost ten times as much per element and split earlier.
constexpr std::int64_t elementGrain = 1 << 15;
// At 1 << 12 = 4096 elements per chunk against elementGrain's 32768, this is the grain that
// addFloatUnary, addFloatRunOf and the fused snake kernel pass to parallelRange.
constexpr std::int64_t costlyElementGrain = 1 << 12;

// Writes op(in[i]) to o[i] for every flat index, so out must already be allocated with x's element
// count; every caller allocates it with x.shape(). Each parallel range writes only its own [begin,
// end), so the chunks never share an output element.
template <typename In, typename Out, typename Op>
void applyUnary(const Tensor& x, Tensor& out, Op op, std::int64_t grain = elementGrain) {
    const In* in = x.data<In>();
    Out* o = out.data<Out>();
    parallelRange(x.elementCount(), grain, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) o[i] = op(in[i]);
    });
}

// Walks the broadcast output as runs from shape.forEachRun: o is the run's first output index,
// offsets[k] the matching element of operand k, and steps[k] how far that operand advances per
// output element. The four branches pick by which operands have step 1; an operand whose step is
// not 1 is read once at the run's start and held for all n outputs, as when b of shape [2, 1]
// repeats along each row of a [2, 3] output.
template <typename In, typename Out, typename Op>
void applyBinary(const Broadcast& shape, const Tensor& a, const Tensor& b, Tensor& out, Op op) {
    const In* pa = a.data<In>();
    const In* pb = b.data<In>();
    Out* po = out.data<Out>();
    parallelRange(shape.count(), elementGrain, [&](std::int64_t begin, std::int64_t end) {
        shape.forEachRun(begin, end, [&](std::int64_t o, const auto& offsets, const auto& steps, std::int64_t n) {
            const In* x = pa + offsets[0];
            const In* y = pb + offsets[1];
            Out* z = po + o;
            if (steps[0] == 1 && steps[1] == 1) {
                for (std::int64_t i = 0; i < n; ++i) z[i] = op(x[i], y[i]);
            } else if (steps[0] == 1) {
                In yv = *y;
                for (std::int64_t i = 0; i < n; ++i) z[i] = op(x[i], yv);
            } else if (steps[1] == 1) {
                In xv = *x;
                for (std::int64_t i = 0; i < n; ++i) z[i] = op(xv, y[i]);
            } else {
                // Neither operand moves along this run, so op is evaluated once and its result
                // filled into all n outputs.
                Out v = op(*x, *y);
                for (std::int64_t i = 0; i < n; ++i) z[i] = v;
            }
        });
    });
}

// Both operands are read as the same element type T by the callers below, so mismatched types are
// rejected here, with both type names in the message, before any output is allocated.
void sameType(const Tensor& a, const Tensor& b) {
    if (a.type() != b.type()) fail("operands have different types (" + elementTypeName(a.type()) + " and " + elementTypeName(b.type()) + ")");
}

// Before opset 7, binary operators broadcast only when asked to, aligning B with A at `axis` (or at
// A's end when no axis is given); numpy rules give that layout once B is padded with ones.
struct LegacyBroadcast {
    // True only for nodes below opset 7 whose broadcast attribute is nonzero; the arithmetic
    // kernels check it before taking the constant-one shortcut.
    bool enabled = false;
    // Empty when the node has no axis attribute; align then passes B through, and numpy
    // broadcasting lines B up with A's trailing dimensions on its own.
    std::optional<std::int64_t> axis;

    // Attributes are read once, when the node's kernel is built, and the struct is captured by
    // value in the kernel lambdas.
    explicit LegacyBroadcast(const NodeContext& node) {
        if (node.opset() >= 7 || node.intAttribute("broadcast", 0) == 0) return;
        enabled = true;
        if (node.hasAttribute("axis")) axis = node.intAttribute("axis", 0);
    }

    // Pads B's shape with ones on both sides so that its dimensions start at A's `axis`. Example:
    // A [2, 3, 4, 5], B [3, 4], axis 1: at = 1, shape becomes [1], then [1, 3, 4], then resized to
    // rank 4 as [1, 3, 4, 1], which broadcasts against A.
    Tensor align(const Tensor& a, const Tensor& b) const {
        if (!enabled || !axis) return b;
        auto at = static_cast<std::size_t>(normalizeAxis(*axis, a.rank()));
        // B must end within A: axis 3 with B of rank 2 gives 3 + 2 > 4 and fails, since the resize
        // below would otherwise cut B's dimensions off.
        if (at + b.rank() > a.rank()) fail("B of shape " + shapeText(b.shape()) + " does not fit A at axis " + std::to_string(*axis));
        Shape shape(at, 1);
        shape.insert(shape.end(), b.shape().begin(), b.shape().end());
        shape.resize(a.rank(), 1);
        return b.reshaped(shape);
    }
};

// ---- unary ----------------------------------------------------------------------------------------------

// A float-only unary operator whose function may depend on the node's attributes.
template <typename MakeOp> void addFloatUnary(KernelRegistry& registry, const char* name, MakeOp makeOp) {
    // makeOp(node) runs once, when the node's kernel is built, so attribute values such as alpha
    // are read then and captured in op rather than read again on each execution.
    registry.add(name, [makeOp](const NodeContext& node) {
        auto op = makeOp(node);
        return makeKernel([op](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            expectFloat(x, "the input");
            outputs[0] = context.allocate(ElementType::Float32, x.shape());
            // Float32 in, Float32 out with x's shape; the costly grain splits the loop into
            // smaller chunks because each element calls a maths function.
            applyUnary<float, float>(x, outputs[0], op, costlyElementGrain);
        });
    });
}

// A float-only unary operator with a loop of its own over contiguous runs, which may depend on the node's
// attributes: makeRun(node) gives run(x, y, count).
template <typename MakeRun> void addFloatRunOf(KernelRegistry& registry, const char* name, MakeRun makeRun) {
    // run receives contiguous subranges: input and output pointers offset by the chunk's begin and
    // a count of end - begin, so it must handle any count, including the short last chunk.
    registry.add(name, [makeRun](const NodeContext& node) {
        auto run = makeRun(node);
        return makeKernel([run](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            expectFloat(x, "the input");
            outputs[0] = context.allocate(ElementType::Float32, x.shape());
            const float* in = x.data<float>();
            float* out = outputs[0].data<float>();
            parallelRange(x.elementCount(), costlyElementGrain, [&](std::int64_t begin, std::int64_t end) { run(in + begin, out + begin, end - begin); });
        });
    });
}

// Adapts a plain run function that ignores attributes to the factory form addFloatRunOf expects.
void addFloatRun(KernelRegistry& registry, const char* name, void (*run)(const float*, float*, std::int64_t)) {
    addFloatRunOf(registry, name, [run](const NodeContext&) { return run; });
}

// A unary operator on floats and integers alike.
template <typename Op> void addNumericUnary(KernelRegistry& registry, const char* name, Op op) {
    // The output keeps the input's element type, and op's result is cast back to that type, so an
    // op returning an int (as Sign does) yields -1.0f, 0.0f or 1.0f for float input.
    registry.add(name, [op](const NodeContext&) {
        return makeKernel([op](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            outputs[0] = context.allocate(x.type(), x.shape());
            visitNumeric(x.type(), [&](auto tag) {
                using T = decltype(tag);
                applyUnary<T, T>(x, outputs[0], [op](T v) { return static_cast<T>(op(v)); });
            });
        });
    });
}

// The detect_positive and detect_negative attributes (default 1) are read once per node and handed
// to op on every element; an op may ignore them. The output is Bool, stored as one byte of 0 or 1
// per element.
template <typename Op> void addPredicate(KernelRegistry& registry, const char* name, Op op) {
    registry.add(name, [op](const NodeContext& node) {
        bool detectPositive = node.intAttribute("detect_positive", 1) != 0;
        bool detectNegative = node.intAttribute("detect_negative", 1) != 0;
        return makeKernel([op, detectPositive, detectNegative](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            expectFloat(x, "the input");
            outputs[0] = context.allocate(ElementType::Bool, x.shape());
            applyUnary<float, std::uint8_t>(x, outputs[0], [&](float v) { return static_cast<std::uint8_t>(op(v, detectPositive, detectNegative)); });
        });
    });
}

// Remainder with the divisor's sign. Example: -7 mod 3: C++ gives -1, whose sign differs from 3's,
// so 3 is added and the result is 2; for floats, fmod(-7.5, 2) = -1.5 becomes 0.5. An integer
// divisor of -1 returns 0 directly, since any integer modulo -1 is 0 and the lowest value % -1
// would overflow.
template <typename T> T pythonMod(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        T r = std::fmod(a, b);
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return r;
    } else {
        if (b == 0) fail("integer modulo by zero");
        if (b == -1) return 0;
        T r = a % b;
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return r;
    }
}

// ---- binary ---------------------------------------------------------------------------------------------

enum class Arithmetic { Add, Sub, Mul, Div, Min, Max, Mod, FMod };

// Integer arithmetic wraps as two's complement, as the operators define it.
template <Arithmetic Op, typename T> struct ArithmeticOp {
    // Each operator is chosen at compile time, so only the branch for Op and T is instantiated;
    // integer add, subtract and multiply go through the wrapping helpers rather than the built-in
    // operators.
    T operator()(T a, T b) const {
        if constexpr (Op == Arithmetic::Add) {
            if constexpr (std::is_integral_v<T>) return wrappingAdd(a, b);
            else return a + b;
        } else if constexpr (Op == Arithmetic::Sub) {
            if constexpr (std::is_integral_v<T>) return wrappingSubtract(a, b);
            else return a - b;
        } else if constexpr (Op == Arithmetic::Mul) {
            if constexpr (std::is_integral_v<T>) return wrappingMultiply(a, b);
            else return a * b;
        }
        else if constexpr (Op == Arithmetic::Div) {
            // Integer division by zero fails rather than trapping, and division by -1 is a
            // wrapping negation because the lowest value divided by -1 overflows; otherwise C++
            // division truncates toward zero, so -7 / 2 is -3.
            if constexpr (std::is_integral_v<T>) {
                if (b == 0) fail("integer division by zero");
                if (b == -1) return wrappingNegate(a);
            }
            return a / b;
        } else if constexpr (Op == Arithmetic::Min) {
            // The NaN test is needed because a comparison with NaN is false: Min(NaN, 1) would
            // return a = NaN, but Min(1, NaN) would return 1 through the comparison alone. The
            // check makes both orders give NaN, and Max below does the same.
            if constexpr (std::is_floating_point_v<T>)
                if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<T>::quiet_NaN();
            return b < a ? b : a;
        } else if constexpr (Op == Arithmetic::Max) {
            if constexpr (std::is_floating_point_v<T>)
                if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<T>::quiet_NaN();
            return a < b ? b : a;
        } else if constexpr (Op == Arithmetic::Mod) {
            return pythonMod(a, b);
        } else {
            // Remainder with the dividend's sign, as fmod and C++ % both give it: -7 FMod 3 is -1.
            // The integer path keeps the zero and -1 cases of Mod.
            if constexpr (std::is_floating_point_v<T>) return std::fmod(a, b);
            else {
                if (b == 0) fail("integer modulo by zero");
                return b == -1 ? 0 : a % b;
            }
        }
    }
};

// Shared by the binary and variadic arithmetic kernels: checks the types match, broadcasts the two
// shapes, allocates the result with A's type, and instantiates the element loop for that numeric
// type.
template <Arithmetic Op> Tensor arithmeticOf(ExecutionContext& context, const Tensor& a, const Tensor& b) {
    sameType(a, b);
    Broadcast shape({&a.shape(), &b.shape()});
    Tensor out = context.allocate(a.type(), shape.shape());
    visitNumeric(a.type(), [&](auto tag) {
        using T = decltype(tag);
        applyBinary<T, T>(shape, a, b, out, ArithmeticOp<Op, T>{});
    });
    return out;
}

// The operand a Mul by a constant float scalar 1 (or a Div by one) leaves as it is, or none. Exporters write such
// steps (a batched product's alpha and beta of 1 in attention), each a pass over the whole score tensor.
std::optional<std::size_t> unchangedOperand(const NodeContext& node, Arithmetic op) {
    // Only a rank-0 Float32 constant equal to 1.0f counts; a constant of shape [1] or an integer 1
    // does not, and a rank-0 operand leaves the other operand's broadcast shape unchanged, so
    // passing it on is exact.
    auto isOne = [&](std::size_t index) {
        const Tensor* constant = node.constantInput(index);
        return constant && constant->type() == ElementType::Float32 && constant->rank() == 0 && constant->data<float>()[0] == 1.0f;
    };
    // With a number of inputs other than 2, the kernel computes as usual.
    if (node.inputCount() != 2) return std::nullopt;
    // x * 1 and x / 1 keep input 0; only Mul is commutative, so 1 * x keeps input 1, while 1 / x
    // and Add or Sub never match.
    if ((op == Arithmetic::Mul || op == Arithmetic::Div) && isOne(1)) return 0;
    if (op == Arithmetic::Mul && isOne(0)) return 1;
    return std::nullopt;
}

template <Arithmetic Op> void addArithmetic(KernelRegistry& registry, const char* name) {
    registry.add(name, [](const NodeContext& node) {
        LegacyBroadcast legacy(node);
        // The shortcut is taken only without legacy broadcasting; with it, the general kernel
        // below aligns B as the old opsets require.
        if (auto kept = unchangedOperand(node, Op); kept && !legacy.enabled) {
            return makeKernel(
                [kept = *kept](ExecutionContext& context, Inputs inputs, Outputs outputs) {
                    // The kept input is returned as the output tensor itself; makeKernel is also
                    // given its index. A non-float operand falls back to the full arithmetic, so a
                    // type mismatch fails there.
                    const Tensor& x = required(inputs, kept);
                    // Another type than float is the operation's error to report.
                    if (x.type() != ElementType::Float32) outputs[0] = arithmeticOf<Op>(context, required(inputs, 0), required(inputs, 1));
                    else outputs[0] = x;
                },
                static_cast<int>(*kept));
        }
        // General path: B is aligned for legacy broadcasting (a no-op otherwise), then both
        // operands go through arithmeticOf.
        return makeKernel([legacy](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& a = required(inputs, 0);
            outputs[0] = arithmeticOf<Op>(context, a, legacy.align(a, required(inputs, 1)));
        });
    });
}

// Min, Max, Sum, Mean: any number of inputs folded pairwise.
template <Arithmetic Op> void addVariadic(KernelRegistry& registry, const char* name, bool mean = false) {
    // A node with no inputs is rejected when its kernel is built rather than at run time.
    registry.add(name, [mean](const NodeContext& node) {
        if (node.inputCount() == 0) node.invalid("needs at least one input");
        return makeKernel([mean](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            // With several inputs, result ends as a tensor allocated by arithmeticOf; with one it
            // would be the input itself, so it is cloned before Mean scales it in place below.
            Tensor result = required(inputs, 0);
            if (inputs.size() == 1) result = result.clone();
            // Folds left: for inputs a, b, c the result is (a op b) op c, each step broadcasting
            // against the result so far and allocating a new tensor.
            for (std::size_t i = 1; i < inputs.size(); ++i) result = arithmeticOf<Op>(context, result, required(inputs, i));
            if (mean) {
                // The float check comes after the summation, so Mean of integer inputs adds them
                // all before failing here.
                expectFloat(result, "Mean's inputs");
                // Sum times 1/n: for three inputs each element is multiplied by 1.0f / 3.
                float scale = 1.0f / static_cast<float>(inputs.size());
                for (std::int64_t i = 0; i < result.elementCount(); ++i) result.data<float>()[i] *= scale;
            }
            outputs[0] = std::move(result);
        });
    });
}

// One enumerator per comparison operator, selected at compile time in the element lambda below.
enum class Comparison { Equal, Less, Greater, LessOrEqual, GreaterOrEqual };

// Output is Bool, one byte of 0 or 1 per broadcast element; any comparison with a float NaN, Equal
// included, gives 0.
template <Comparison Op> void addComparison(KernelRegistry& registry, const char* name) {
    registry.add(name, [](const NodeContext& node) {
        LegacyBroadcast legacy(node);
        return makeKernel([legacy](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& a = required(inputs, 0);
            Tensor b = legacy.align(a, required(inputs, 1));
            sameType(a, b);
            Broadcast shape({&a.shape(), &b.shape()});
            outputs[0] = context.allocate(ElementType::Bool, shape.shape());
            visitAny(a.type(), [&](auto tag) {
                using T = decltype(tag);
                applyBinary<T, std::uint8_t>(shape, a, b, outputs[0], [](T x, T y) -> std::uint8_t {
                    if constexpr (Op == Comparison::Equal) return x == y;
                    else if constexpr (Op == Comparison::Less) return x < y;
                    else if constexpr (Op == Comparison::Greater) return x > y;
                    else if constexpr (Op == Comparison::LessOrEqual) return x <= y;
                    else return x >= y;
                });
            });
        });
    });
}

// Both operands must already be Bool; each byte is read as true when nonzero, and op's result is
// stored as 0 or 1.
template <typename Op> void addLogical(KernelRegistry& registry, const char* name, Op op) {
    registry.add(name, [op](const NodeContext& node) {
        LegacyBroadcast legacy(node);
        return makeKernel([op, legacy](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& a = required(inputs, 0);
            Tensor b = legacy.align(a, required(inputs, 1));
            expectType(a, ElementType::Bool, "the first operand");
            expectType(b, ElementType::Bool, "the second operand");
            Broadcast shape({&a.shape(), &b.shape()});
            outputs[0] = context.allocate(ElementType::Bool, shape.shape());
            applyBinary<std::uint8_t, std::uint8_t>(shape, a, b, outputs[0],
                                                   [op](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return op(x != 0, y != 0); });
        });
    });
}

// Float base and exponent: 2 and 0.5 take a multiply and a square root instead of pow. A float
// base with an integer exponent is computed in double and narrowed to float. An integer base is
// computed in double and truncated, so 2 ^ -1 = 0.5 becomes 0.
template <typename A, typename B> A power(A x, B y) {
    if constexpr (std::is_same_v<A, float> && std::is_same_v<B, float>) {
        if (y == 2.0f) return x * x;
        if (y == 0.5f) return std::sqrt(x);
        return std::pow(x, y);
    } else if constexpr (std::is_same_v<A, float>) {
        return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
    } else {
        double r = std::pow(static_cast<double>(x), static_cast<double>(y));
        // Results that are not finite or whose magnitude reaches 9.2e18 become 0, which keeps the
        // cast within int64's range, whose top is about 9.22e18: 2 ^ 70 as int64 gives 0, 10 ^ 3
        // gives 1000.
        return std::isfinite(r) && std::fabs(r) < 9.2e18 ? static_cast<A>(r) : 0;
    }
}

// The exponent may have another type than the base; the result has the base's.
void pow(const LegacyBroadcast& legacy, ExecutionContext& context, Inputs inputs, Outputs outputs) {
    const Tensor& a = required(inputs, 0);
    Tensor b = legacy.align(a, required(inputs, 1));
    Broadcast shape({&a.shape(), &b.shape()});
    // The output takes the base's element type and the broadcast shape, whatever the exponent's
    // type.
    Tensor out = context.allocate(a.type(), shape.shape());
    // A float squared (a snake activation's sin(ax)^2, a variance): one loop that vectorises.
    if (a.type() == ElementType::Float32 && b.type() == ElementType::Float32 && b.elementCount() == 1 && b.data<float>()[0] == 2.0f &&
        shape.shape() == a.shape()) {
        const float* in = a.data<float>();
        float* o = out.data<float>();
        parallelRange(a.elementCount(), elementGrain, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) o[i] = in[i] * in[i];
        });
        outputs[0] = std::move(out);
        return;
    }
    // Nested visits instantiate power for every pair of base and exponent types.
    visitNumeric(a.type(), [&](auto baseTag) {
        using A = decltype(baseTag);
        visitNumeric(b.type(), [&](auto exponentTag) {
            using B = decltype(exponentTag);
            const A* pa = a.data<A>();
            const B* pb = b.data<B>();
            A* po = out.data<A>();
            parallelRange(shape.count(), elementGrain, [&](std::int64_t begin, std::int64_t end) {
                shape.forEachRun(begin, end, [&](std::int64_t o, const auto& offsets, const auto& steps, std::int64_t n) {
                    // Each operand is indexed through its own step, so this general loop covers
                    // contiguous, repeated and strided runs alike.
                    for (std::int64_t i = 0; i < n; ++i) po[o + i] = power(pa[offsets[0] + i * steps[0]], pb[offsets[1] + i * steps[1]]);
                });
            });
        });
    });
    outputs[0] = std::move(out);
}

// The tanh form of GELU, selected by the Gelu node's approximate = "tanh" attribute below.
void tanhGeluRun(const float* x, float* y, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) y[i] = 0.5f * x[i] * (1.0f + std::tanh(0.79788456080286536f * (x[i] + 0.044715f * x[i] * x[i] * x[i])));
}

}  // namespace

// Registers a kernel factory under each operator name; factories read their node's attributes once
// and return the kernel that runs on each execution.
void registerElementwise(KernelRegistry& registry) {
    // Each function keeps its own closure type, so the element loops inline and vectorise it.
    auto plain = [](auto fn) { return [fn](const NodeContext&) { return fn; }; };
    addFloatUnary(registry, "Sqrt", plain([](float v) { return std::sqrt(v); }));
    addFloatUnary(registry, "Exp", plain([](float v) { return std::exp(v); }));
    addFloatUnary(registry, "Log", plain([](float v) { return std::log(v); }));
    addFloatUnary(registry, "Reciprocal", plain([](float v) { return 1.0f / v; }));
    addFloatRun(registry, "Erf", erfRun);
    addFloatRun(registry, "Tanh", tanhRun);
    addFloatRun(registry, "Sigmoid", sigmoidRun);
    // Above 20, log1p(exp(v)) equals v to float precision (the added term is about e^-20, near
    // 2e-9), and returning v also avoids exp overflowing for large inputs.
    addFloatUnary(registry, "Softplus", plain([](float v) { return v > 20.0f ? v : std::log1p(std::exp(v)); }));
    addFloatUnary(registry, "Softsign", plain([](float v) { return v / (1.0f + std::fabs(v)); }));
    addFloatUnary(registry, "Floor", plain([](float v) { return std::floor(v); }));
    addFloatUnary(registry, "Ceil", plain([](float v) { return std::ceil(v); }));
    // nearbyint rounds in the current rounding mode, by default half to even: 2.5 gives 2, 3.5
    // gives 4 and -0.5 gives -0.
    addFloatUnary(registry, "Round", plain([](float v) { return std::nearbyint(v); }));
    addFloatRun(registry, "Sin", sinRun);
    addFloatRun(registry, "Cos", cosRun);
    addFloatUnary(registry, "Tan", plain([](float v) { return std::tan(v); }));
    addFloatUnary(registry, "Asin", plain([](float v) { return std::asin(v); }));
    addFloatUnary(registry, "Acos", plain([](float v) { return std::acos(v); }));
    addFloatUnary(registry, "Atan", plain([](float v) { return std::atan(v); }));
    addFloatUnary(registry, "Sinh", plain([](float v) { return std::sinh(v); }));
    addFloatUnary(registry, "Cosh", plain([](float v) { return std::cosh(v); }));
    addFloatUnary(registry, "Asinh", plain([](float v) { return std::asinh(v); }));
    addFloatUnary(registry, "Acosh", plain([](float v) { return std::acosh(v); }));
    addFloatUnary(registry, "Atanh", plain([](float v) { return std::atanh(v); }));
    // v times v / 6 + 0.5 clamped to [0, 1]: v = 1 gives 1 * 0.6667, v <= -3 gives 0 and v >= 3
    // gives v.
    addFloatUnary(registry, "HardSwish", plain([](float v) { return v * std::clamp(v / 6.0f + 0.5f, 0.0f, 1.0f); }));
    // alpha is read once, when the node's kernel is built, and captured by value in the run
    // lambda; Elu below does the same.
    addFloatRunOf(registry, "LeakyRelu", [](const NodeContext& node) {
        float alpha = node.floatAttribute("alpha", 0.01f);
        return [alpha](const float* x, float* y, std::int64_t count) { leakyReluRun(x, y, count, alpha); };
    });
    addFloatRunOf(registry, "Elu", [](const NodeContext& node) {
        float alpha = node.floatAttribute("alpha", 1.0f);
        return [alpha](const float* x, float* y, std::int64_t count) { eluRun(x, y, count, alpha); };
    });
    // Positive inputs pass through; negative ones become alpha * (exp(v / alpha) - 1), computed
    // with expm1 for accuracy near zero.
    addFloatUnary(registry, "Celu", [](const NodeContext& node) {
        float alpha = node.floatAttribute("alpha", 1.0f);
        return [alpha](float v) { return std::max(0.0f, v) + std::min(0.0f, alpha * std::expm1(v / alpha)); };
    });
    // The default alpha and gamma apply only when the node lacks the attributes.
    addFloatUnary(registry, "Selu", [](const NodeContext& node) {
        float alpha = node.floatAttribute("alpha", 1.67326319217681884765625f);
        float gamma = node.floatAttribute("gamma", 1.05070102214813232421875f);
        return [alpha, gamma](float v) { return gamma * (v > 0 ? v : alpha * std::expm1(v)); };
    });
    // The test is strict, so an input equal to alpha gives 0.
    addFloatUnary(registry, "ThresholdedRelu", [](const NodeContext& node) {
        float alpha = node.floatAttribute("alpha", 1.0f);
        return [alpha](float v) { return v > alpha ? v : 0.0f; };
    });
    // Example with the defaults: v = 1 gives 0.2 + 0.5 = 0.7; v = 3 gives 1.1, clamped to 1.
    addFloatUnary(registry, "HardSigmoid", [](const NodeContext& node) {
        float alpha = node.floatAttribute("alpha", 0.2f);
        float beta = node.floatAttribute("beta", 0.5f);
        return [alpha, beta](float v) { return std::clamp(alpha * v + beta, 0.0f, 1.0f); };
    });
    // Approximation values other than "none" and "tanh" are rejected when the kernel is built;
    // "tanh" selects tanhGeluRun, otherwise geluRun.
    addFloatRunOf(registry, "Gelu", [](const NodeContext& node) {
        std::string approximate = node.stringAttribute("approximate", "none");
        if (approximate != "none" && approximate != "tanh") node.unsupported("approximate '" + approximate + "'");
        return approximate == "tanh" ? tanhGeluRun : geluRun;
    });

    // Integers go through the wrapping helper rather than unary minus, in keeping with the two's
    // complement rule of the arithmetic operators.
    addNumericUnary(registry, "Neg", [](auto v) {
        if constexpr (std::is_integral_v<decltype(v)>) return wrappingNegate(v);
        else return -v;
    });
    addNumericUnary(registry, "Abs", [](auto v) {
        if constexpr (std::is_integral_v<decltype(v)>) return wrappingAbs(v);
        else return std::fabs(v);
    });
    // Also defined for integer types; a float NaN fails v > 0 and gives 0.
    addNumericUnary(registry, "Relu", [](auto v) { return v > 0 ? v : decltype(v){0}; });
    // A float NaN fails both tests and gives 0.
    addNumericUnary(registry, "Sign", [](auto v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); });

    // IsNaN ignores the detect flags that addPredicate passes in.
    addPredicate(registry, "IsNaN", [](float v, bool, bool) { return std::isnan(v); });
    // Infinity is counted only for the sign whose flag is set: with detect_negative = 0, -inf
    // gives 0 and +inf gives 1.
    addPredicate(registry, "IsInf", [](float v, bool positive, bool negative) {
        return std::isinf(v) && ((v > 0 && positive) || (v < 0 && negative));
    });
    // Byte 0 becomes 1 and any nonzero byte becomes 0.
    registry.add("Not", [](const NodeContext&) {
        return makeKernel([](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            expectType(x, ElementType::Bool, "the input");
            outputs[0] = context.allocate(ElementType::Bool, x.shape());
            applyUnary<std::uint8_t, std::uint8_t>(x, outputs[0], [](std::uint8_t v) -> std::uint8_t { return v == 0; });
        });
    });

    addArithmetic<Arithmetic::Add>(registry, "Add");
    addArithmetic<Arithmetic::Sub>(registry, "Sub");
    addArithmetic<Arithmetic::Mul>(registry, "Mul");
    addArithmetic<Arithmetic::Div>(registry, "Div");
    // The fmod attribute picks the sign rule: 0 gives Python's divisor sign (-7 mod 3 = 2),
    // nonzero gives the dividend's (-7 mod 3 = -1). Mod takes no legacy broadcasting and no
    // constant-one shortcut.
    registry.add("Mod", [](const NodeContext& node) {
        bool fmod = node.intAttribute("fmod", 0) != 0;
        return makeKernel([fmod](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            outputs[0] = fmod ? arithmeticOf<Arithmetic::FMod>(context, required(inputs, 0), required(inputs, 1))
                              : arithmeticOf<Arithmetic::Mod>(context, required(inputs, 0), required(inputs, 1));
        });
    });
    // These fold with the NaN-propagating Min and Max of ArithmeticOp.
    addVariadic<Arithmetic::Min>(registry, "Min");
    addVariadic<Arithmetic::Max>(registry, "Max");
    addVariadic<Arithmetic::Add>(registry, "Sum");
    // Mean sums with Add, then addVariadic scales the sum by one over the input count.
    addVariadic<Arithmetic::Add>(registry, "Mean", true);
    // Pow builds its legacy alignment once per node and passes it to the shared pow function on
    // every run.
    registry.add("Pow", [](const NodeContext& node) {
        LegacyBroadcast legacy(node);
        return makeKernel([legacy](ExecutionContext& context, Inputs inputs, Outputs outputs) { pow(legacy, context, inputs, outputs); });
    });
    // Registered under the fused domain and operator name joined by a dot; alpha is broadcast
    // against the input, and the output is Float32 with the broadcast shape.
    registry.add(std::string(fusedDomain) + "." + snakeOperator, [](const NodeContext&) {
        return makeKernel([](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            const Tensor& alpha = required(inputs, 1);
            expectFloat(x, "the input");
            expectFloat(alpha, "alpha");
            Broadcast shape({&x.shape(), &alpha.shape()});
            outputs[0] = context.allocate(ElementType::Float32, shape.shape());
            const float* px = x.data<float>();
            const float* pa = alpha.data<float>();
            float* py = outputs[0].data<float>();
            parallelRange(shape.count(), costlyElementGrain, [&](std::int64_t begin, std::int64_t end) {
                shape.forEachRun(begin, end, [&](std::int64_t o, const auto& offsets, const auto& steps, std::int64_t n) {
                    // Runs along a channel share one alpha; any other broadcast goes an element at a time.
                    if (steps[0] == 1 && steps[1] == 0) {
                        // One call covers the whole run with a single alpha value.
                        snakeRun(px + offsets[0], py + o, n, pa[offsets[1]]);
                        return;
                    }
                    // Each element becomes its own one-element call with its own alpha.
                    for (std::int64_t i = 0; i < n; ++i) snakeRun(px + offsets[0] + i * steps[0], py + o + i, 1, pa[offsets[1] + i * steps[1]]);
                });
            });
        });
    });
    registry.add("PRelu", [](const NodeContext& node) {
        // Before opset 7 a vector of slopes applies per channel (axis 1).
        bool perChannel = node.opset() < 7;
        return makeKernel([perChannel](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            Tensor slope = required(inputs, 1);
            // Only a rank-1 slope with more than one element whose length equals the input's
            // dimension 1 is reshaped; anything else broadcasts by numpy rules. Example: input [2,
            // 3, 8, 8] and slope [3] give shape [3, 1, 1], which lines up with axis 1.
            if (perChannel && slope.rank() == 1 && x.rank() >= 2 && slope.elementCount() == x.shape()[1] && slope.elementCount() > 1) {
                Shape shape(x.rank() - 1, 1);
                shape[0] = slope.elementCount();
                slope = slope.reshaped(shape);
            }
            expectFloat(x, "the input");
            expectFloat(slope, "the slope");
            Broadcast shape({&x.shape(), &slope.shape()});
            outputs[0] = context.allocate(ElementType::Float32, shape.shape());
            // Negative inputs are scaled by their slope; zero, positive and NaN inputs pass
            // through.
            applyBinary<float, float>(shape, x, slope, outputs[0], [](float v, float s) { return v < 0 ? s * v : v; });
        });
    });

    // Each comparison accepts any element type that visitAny covers, provided both operands share
    // it.
    addComparison<Comparison::Equal>(registry, "Equal");
    addComparison<Comparison::Less>(registry, "Less");
    addComparison<Comparison::Greater>(registry, "Greater");
    addComparison<Comparison::LessOrEqual>(registry, "LessOrEqual");
    addComparison<Comparison::GreaterOrEqual>(registry, "GreaterOrEqual");
    // The operators receive the bytes already converted to bool by addLogical.
    addLogical(registry, "And", [](bool x, bool y) -> std::uint8_t { return x && y; });
    addLogical(registry, "Or", [](bool x, bool y) -> std::uint8_t { return x || y; });
    addLogical(registry, "Xor", [](bool x, bool y) -> std::uint8_t { return x != y; });

    // Condition, x and y broadcast together into one output shape; the output takes x's type, and
    // y must match it.
    registry.add("Where", [](const NodeContext&) {
        return makeKernel([](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& condition = required(inputs, 0);
            const Tensor& x = required(inputs, 1);
            const Tensor& y = required(inputs, 2);
            expectType(condition, ElementType::Bool, "the condition");
            sameType(x, y);
            Broadcast shape({&condition.shape(), &x.shape(), &y.shape()});
            Tensor out = context.allocate(x.type(), shape.shape());
            visitAny(x.type(), [&](auto tag) {
                using T = decltype(tag);
                const std::uint8_t* c = condition.data<std::uint8_t>();
                const T* px = x.data<T>();
                const T* py = y.data<T>();
                T* po = out.data<T>();
                parallelRange(shape.count(), elementGrain, [&](std::int64_t begin, std::int64_t end) {
                    shape.forEachRun(begin, end, [&](std::int64_t o, const auto& offsets, const auto& steps, std::int64_t n) {
                        // Only the operand chosen by the condition byte is read for each element,
                        // each through its own offset and step.
                        for (std::int64_t i = 0; i < n; ++i)
                            po[o + i] = c[offsets[0] + i * steps[0]] ? px[offsets[1] + i * steps[1]] : py[offsets[2] + i * steps[2]];
                    });
                });
            });
            outputs[0] = std::move(out);
        });
    });

    // The attribute bounds are read for every node but used only below opset 11.
    registry.add("Clip", [](const NodeContext& node) {
        // Before opset 11 the bounds are attributes; from 11 on they are optional inputs.
        bool fromAttributes = node.opset() < 11;
        float minAttribute = node.floatAttribute("min", -std::numeric_limits<float>::infinity());
        float maxAttribute = node.floatAttribute("max", std::numeric_limits<float>::infinity());
        return makeKernel([=](ExecutionContext& context, Inputs inputs, Outputs outputs) {
            const Tensor& x = required(inputs, 0);
            outputs[0] = context.allocate(x.type(), x.shape());
            visitNumeric(x.type(), [&](auto tag) {
                using T = decltype(tag);
                // Without bounds the type's full range applies, so an absent min or max leaves
                // that side unclipped.
                T low = std::numeric_limits<T>::lowest();
                T high = std::numeric_limits<T>::max();
                if (fromAttributes) {
                    low = static_cast<T>(minAttribute);
                    high = static_cast<T>(maxAttribute);
                } else {
                    // Float types read the bound as a float scalar, integer types as an integer
                    // scalar.
                    auto bound = [](const Tensor& t) -> T {
                        if constexpr (std::is_floating_point_v<T>) return scalarFloat(t);
                        else return scalarInteger(t);
                    };
                    // An input slot that is missing or null keeps its default bound.
                    if (inputs.size() > 1 && inputs[1]) low = bound(*inputs[1]);
                    if (inputs.size() > 2 && inputs[2]) high = bound(*inputs[2]);
                }
                // A float NaN is neither below low nor above high, so it passes through unchanged.
                applyUnary<T, T>(x, outputs[0], [low, high](T v) { return v < low ? low : (v > high ? high : v); });
            });
        });
    });
}

}  // namespace platform::ml::runtime::kernels
