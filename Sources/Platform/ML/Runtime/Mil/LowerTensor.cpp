// Shape and layout operations, slicing, gathering and scattering, generators, sorting and selection.

#include "Platform/ML/Runtime/Mil/Lowering.hpp"

#include <limits>
#include <numeric>

namespace platform::ml::runtime::mil {

namespace {

std::int64_t normalized(const OpContext& c, std::int64_t axis, std::size_t rank) {
    auto r = static_cast<std::int64_t>(rank);
    if (axis < -r || axis >= r) c.invalid("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    return axis < 0 ? axis + r : axis;
}

// Only the opset decides between the two node domains; the inputs are the same either way.
void reshape(OpContext& c) {
    // From ios17 on, zeros copy dimensions counted from the right; before, from the left (as in ONNX).
    if (c.opset() >= 17) c.bind(0, c.node("Reshape", {c.input("x"), c.input("shape")}, {}, kernelDomain));
    else c.bind(0, c.node("Reshape", {c.input("x"), c.input("shape")}));
}

// Builds the target shape at run time. Each reference tensor's shape is sliced with Shape
// start/end attributes, and the slices are joined in order. For example, a reference of shape
// [2,3,4] with begin 1 and its end mask set contributes [3,4].
void reshapeLike(OpContext& c) {
    auto references = c.inputList("ref_tensors");
    auto begins = c.integers("begins");
    auto ends = c.integers("ends");
    auto masks = c.integers("end_masks");
    // There is one begin, end and mask per reference tensor, so all four lists must have the same
    // length.
    if (begins.size() != references.size() || ends.size() != references.size() || masks.size() != references.size())
        c.invalid("ref_tensors, begins, ends and end_masks differ in length");
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < references.size(); ++i) {
        std::map<std::string, ir::Attribute> attributes = {{"start", intAttribute(begins[i])}};
        // A nonzero end mask leaves out the end attribute, so that slice runs through the last
        // axis.
        if (!masks[i]) attributes["end"] = intAttribute(ends[i]);
        parts.push_back(c.node("Shape", {references[i]}, attributes));
    }
    // A single slice is used directly instead of going through a one-input Concat.
    std::string shape = parts.size() == 1 ? parts.front() : c.node("Concat", parts, {{"axis", intAttribute(0)}});
    c.bind(0, c.node("Reshape", {c.input("x"), shape}));
}

void expandDims(OpContext& c) { c.bind(0, c.node("Unsqueeze", {c.input("x"), c.integersTensor(c.integers("axes"))})); }

// Without axes, the standard Squeeze drops every axis of size 1.
void squeeze(OpContext& c) {
    if (!c.has("axes")) {
        c.bind(0, c.node("Squeeze", {c.input("x")}));
        return;
    }
    // Listed axes whose size is not 1 stay.
    c.bind(0, c.node("Squeeze", {c.input("x")}, {{"axes", intsAttribute(c.integers("axes"))}}, kernelDomain));
}

void transpose(OpContext& c) { c.bind(0, c.node("Transpose", {c.input("x")}, {{"perm", intsAttribute(c.integers("perm"))}})); }

void concat(OpContext& c) {
    auto values = c.inputList("values");
    std::int64_t axis = c.integer("axis");
    // Interleaving needs the kernel-domain ConcatInterleave; otherwise a plain Concat joins the
    // values along the axis.
    if (c.flag("interleave", false)) c.bind(0, c.node("ConcatInterleave", values, {{"axis", intAttribute(axis)}}, kernelDomain));
    else c.bind(0, c.node("Concat", values, {{"axis", intAttribute(axis)}}));
}

// Each value is given a new axis of size 1 at the stacking position, and the results are
// concatenated along that axis. The axis is normalized against rank + 1 because the result has one
// more axis than the inputs; the rank comes from the first value's type. For example, two [2,3]
// tensors with axis -1 normalize to 2, become [2,3,1] each, and concatenate to [2,3,2].
void stack(OpContext& c) {
    auto values = c.inputList("values");
    auto types = c.typesOf("values");
    std::int64_t axis = normalized(c, c.integer("axis", 0), types.front().dims.size() + 1);
    std::string position = c.integersTensor({axis});
    std::vector<std::string> expanded;
    for (auto& value : values) expanded.push_back(c.node("Unsqueeze", {value, position}));
    c.bind(0, c.node("Concat", expanded, {{"axis", intAttribute(axis)}}));
}

// Explicit split_sizes go in as a second tensor input. Otherwise num_splits must match the number
// of declared results, because the Split node always gets exactly resultCount() outputs.
void split(OpContext& c) {
    std::vector<std::string> inputs = {c.input("x")};
    if (c.has("split_sizes")) inputs.push_back(c.integersTensor(c.integers("split_sizes")));
    else if (!c.has("num_splits")) c.invalid("needs num_splits or split_sizes");
    else if (c.integer("num_splits") != static_cast<std::int64_t>(c.resultCount())) c.invalid("num_splits differs from its number of results");
    auto outputs = c.nodes("Split", inputs, c.resultCount(), {{"axis", intAttribute(c.integer("axis"))}});
    for (std::size_t k = 0; k < outputs.size(); ++k) c.bind(k, outputs[k]);
}

// Per-axis flags as 0/1 integers of the rank's length (default all false).
std::vector<std::int64_t> masks(const OpContext& c, const std::string& name, std::size_t rank) {
    auto values = c.integers(name, std::vector<std::int64_t>(rank, 0));
    // A present list must have exactly one entry per axis; an absent one defaults to all zeros.
    if (values.size() != rank) c.invalid(name + " has " + std::to_string(values.size()) + " entries for rank " + std::to_string(rank));
    return values;
}

// slice_by_index and slice_update share this lowering. The update variant appends the update
// tensor as a fifth input and switches to the SliceUpdate node. The three per-axis masks travel as
// attributes.
void lowerSliceByIndex(OpContext& c, bool update) {
    std::size_t rank = rankOf(c, "x");
    std::vector<std::string> inputs = {c.input("x"), c.input("begin"), c.input("end")};
    // A missing stride becomes a constant of rank ones, so every axis steps by 1.
    inputs.push_back(c.has("stride") ? c.input("stride") : c.integersTensor(std::vector<std::int64_t>(rank, 1)));
    if (update) inputs.push_back(c.input("update"));
    c.bind(0, c.node(update ? "SliceUpdate" : "SliceByIndex", inputs,
                     {{"begin_mask", intsAttribute(masks(c, "begin_mask", rank))},
                      {"end_mask", intsAttribute(masks(c, "end_mask", rank))},
                      {"squeeze_mask", intsAttribute(masks(c, "squeeze_mask", rank))}},
                     kernelDomain));
}

void sliceBySize(OpContext& c) { c.bind(0, c.node("SliceBySize", {c.input("x"), c.input("begin"), c.input("size")}, {}, kernelDomain)); }

// Maps MIL padding to a Pad node. When pad is known at load time, its pairs are rearranged into
// the befores-then-afters layout. When pad is computed at run time, a reshape and transpose do the
// same rearrangement in the graph.
void pad(OpContext& c) {
    std::string mode = c.text("mode", std::string("constant"));
    // The MIL name replicate is renamed edge; constant and reflect pass through unchanged.
    std::string onnxMode = mode == "replicate" ? "edge" : mode;
    if (mode != "constant" && mode != "reflect" && mode != "replicate") c.invalid("unknown mode '" + mode + "'");
    std::size_t rank = rankOf(c, "x");
    std::string pads;
    if (const Constant* known = c.constant("pad")) {
        auto values = known->integers();
        // Pairs may cover fewer axes than the rank (they apply to the trailing axes), but never
        // more.
        if (values.size() % 2 != 0 || values.size() / 2 > rank) c.invalid("pad has " + std::to_string(values.size()) + " entries for rank " + std::to_string(rank));
        // Pairs for the last M axes, [before, after] each -> ONNX [all befores, all afters].
        std::vector<std::int64_t> onnx(2 * rank, 0);
        // Worked example: rank 3 with pad [1,2,3,4] gives two pairs, so first = 1 and the result
        // is [0,1,3, 0,2,4]; axis 0 stays unpadded.
        std::size_t first = rank - values.size() / 2;
        for (std::size_t k = 0; k < values.size() / 2; ++k) {
            onnx[first + k] = values[2 * k];
            onnx[rank + first + k] = values[2 * k + 1];
        }
        pads = c.integersTensor(onnx);
    } else {
        // A computed pad covers every axis: [r, 2] -> [2, r] -> [2r].
        std::string pairs = c.node("Reshape", {c.input("pad"), c.integersTensor({static_cast<std::int64_t>(rank), 2})});
        pads = c.node("Reshape", {c.node("Transpose", {pairs}, {{"perm", intsAttribute({1, 0})}}), c.integersTensor({static_cast<std::int64_t>(2 * rank)})});
    }
    std::vector<std::string> inputs = {c.input("x"), pads};
    // Only constant mode takes a fill value; when it is absent, it defaults to a float32 scalar 0.
    if (mode == "constant") inputs.push_back(c.has("constant_val") ? c.input("constant_val") : c.scalar(0));
    c.bind(0, c.node("Pad", inputs, {{"mode", stringAttribute(onnxMode)}}));
}

// Reversal is a Slice with start -1 and step -1 on each listed axis. The end is far below any
// valid index, so it clamps to just before the first element and the whole axis is walked
// backwards. When axes is absent, every axis is reversed.
void reverse(OpContext& c) {
    std::size_t rank = rankOf(c, "x");
    std::vector<std::int64_t> all(rank);
    std::iota(all.begin(), all.end(), 0);
    auto axes = c.integers("axes", all);
    // An empty axes list binds x itself, without emitting any node.
    if (axes.empty()) {
        c.bind(0, c.input("x"));
        return;
    }
    std::vector<std::int64_t> starts(axes.size(), -1), ends(axes.size(), std::numeric_limits<std::int64_t>::min() / 2), steps(axes.size(), -1);
    c.bind(0, c.node("Slice", {c.input("x"), c.integersTensor(starts), c.integersTensor(ends), c.integersTensor(axes), c.integersTensor(steps)}));
}

void gather(OpContext& c) {
    std::int64_t batchDims = c.integer("batch_dims", 0);
    std::string x = c.input("x"), indices = c.input("indices");
    std::int64_t axis = c.integer("axis", 0);
    // Nonzero batch_dims moves to the kernel-domain Gather, which carries the batch_dims
    // attribute.
    if (batchDims == 0) c.bind(0, c.node("Gather", {x, indices}, {{"axis", intAttribute(axis)}}));
    else c.bind(0, c.node("Gather", {x, indices}, {{"axis", intAttribute(axis)}, {"batch_dims", intAttribute(batchDims)}}, kernelDomain));
}

void gatherNd(OpContext& c) {
    std::int64_t batchDims = c.integer("batch_dims", 0);
    if (batchDims == 0) c.bind(0, c.node("GatherND", {c.input("x"), c.input("indices")}));
    else c.bind(0, c.node("GatherND", {c.input("x"), c.input("indices")}, {{"batch_dims", intAttribute(batchDims)}}, kernelDomain));
}

// Returns a lowering shared by the three scatter forms; only the captured kind and default mode
// differ. The mode must be one of the seven listed names. Every form lowers to one kernel-domain
// Scatter node.
OpLowering scatter(const char* kind, const char* defaultMode) {
    return [kind, defaultMode](OpContext& c) {
        std::string mode = c.text("mode", std::string(defaultMode));
        static const char* modes[] = {"update", "add", "sub", "mul", "div", "max", "min"};
        if (std::find_if(std::begin(modes), std::end(modes), [&](const char* m) { return mode == m; }) == std::end(modes))
            c.invalid("unknown mode '" + mode + "'");
        std::map<std::string, ir::Attribute> attributes = {{"mode", stringAttribute(mode)}, {"kind", stringAttribute(kind)}};
        // Only the axis-based kinds carry an axis; the nd kind has none.
        if (std::string(kind) != "nd") attributes["axis"] = intAttribute(c.integer("axis", 0));
        c.bind(0, c.node("Scatter", {c.input("data"), c.input("indices"), c.input("updates")}, attributes, kernelDomain));
    };
}

// Where needs a boolean condition, so a non-boolean one is cast first. If exactly one operand is
// floating-point, the other is cast to that float type. Operands of the same class keep their own
// types.
void select(OpContext& c) {
    std::string condition = c.input("cond");
    DataType conditionType = c.typeOf("cond").dataType;
    if (conditionType != DataType::boolean) condition = c.castTo(condition, conditionType, DataType::boolean);
    std::string a = c.input("a"), b = c.input("b");
    DataType ta = c.typeOf("a").dataType, tb = c.typeOf("b").dataType;
    if (isFloat(ta) && !isFloat(tb)) b = c.castTo(b, tb, ta);
    if (isFloat(tb) && !isFloat(ta)) a = c.castTo(a, ta, tb);
    c.bind(0, c.node("Where", {condition, a, b}));
}

// A missing value fills with a float32 scalar 0.
std::string fillValue(const OpContext& c) { return c.has("value") ? c.input("value") : c.scalar(0); }

// Negative lower or upper keeps that whole side of the band. Trilu keeps j - i >= -lower on the
// first pass and j - i <= upper on the second. For example, lower 1 and upper 0 keep the main
// diagonal and one diagonal below it.
void bandPart(OpContext& c) {
    std::int64_t lower = c.integer("lower", -1), upper = c.integer("upper", -1);
    std::string x = c.input("x");
    // keep m - n <= lower (j - i >= -lower) and n - m <= upper (j - i <= upper)
    if (lower >= 0) x = c.node("Trilu", {x, c.scalarInteger(-lower)}, {{"upper", intAttribute(1)}});
    if (upper >= 0) x = c.node("Trilu", {x, c.scalarInteger(upper)}, {{"upper", intAttribute(0)}});
    // When neither bound applies, Identity gives the result its own node output instead of
    // rebinding the input's value.
    c.bind(0, lower < 0 && upper < 0 ? c.node("Identity", {x}) : x);
}

// The size of one axis of x at run time, as a one-element vector.
std::string axisLength(const OpContext& c, const std::string& x, std::int64_t axis, std::size_t rank) {
    // The start and end attributes pick exactly one entry of the shape, after the axis is checked
    // against the rank.
    std::int64_t a = normalized(c, axis, rank);
    return c.node("Shape", {x}, {{"start", intAttribute(a)}, {"end", intAttribute(a + 1)}});
}

void topk(OpContext& c) {
    std::string x = c.input("x");
    std::size_t rank = rankOf(c, "x");
    std::int64_t axis = c.integer("axis", -1);
    std::int64_t k = c.integer("k", 1);
    // A negative k means the whole axis, with its length read at run time, so every element is
    // returned in sorted order.
    std::string kValue = k < 0 ? axisLength(c, x, axis, rank) : c.integersTensor({k});
    bool ascending = c.flag("ascending", false);
    // Sorting direction is expressed through largest: descending (the default) takes the largest
    // values first.
    auto outputs = c.nodes("TopK", {x, kValue}, 2, {{"axis", intAttribute(axis)}, {"largest", intAttribute(ascending ? 0 : 1)}});
    c.bind(0, outputs[0]);
    // The indices result is bound only when requested; the values result is always bound.
    if (c.flag("return_indices", true)) c.bind(1, outputs[1]);
}

// Runs a full-length TopK along the axis and binds only its indices output, giving the permutation
// that sorts x. Like topk, it sorts descending unless ascending is set.
void argsort(OpContext& c) {
    std::string x = c.input("x");
    std::int64_t axis = c.integer("axis", -1);
    bool ascending = c.flag("ascending", false);
    auto outputs = c.nodes("TopK", {x, axisLength(c, x, axis, rankOf(c, "x"))}, 2,
                           {{"axis", intAttribute(axis)}, {"largest", intAttribute(ascending ? 0 : 1)}});
    c.bind(0, outputs[1]);
}

// Crops the last two axes with one Slice. Each start is the first cut; each end is the negated
// second cut. A zero second cut uses a huge end that clamps to the axis end. For example,
// crop_height [1,2] on 10 rows slices rows 1 up to -2, keeping 7 rows.
void crop(OpContext& c) {
    auto height = c.integers("crop_height", std::vector<std::int64_t>{0, 0});
    auto width = c.integers("crop_width", std::vector<std::int64_t>{0, 0});
    if (height.size() != 2 || width.size() != 2) c.invalid("crop_height and crop_width need two values");
    auto end = [](std::int64_t cut) { return cut > 0 ? -cut : std::numeric_limits<std::int64_t>::max() / 2; };
    c.bind(0, c.node("Slice", {c.input("x"), c.integersTensor({height[0], width[0]}), c.integersTensor({end(height[1]), end(width[1])}),
                               c.integersTensor({-2, -1})}));
}

}  // namespace

// Registers these lowerings under their MIL operation names; an existing entry with the same name
// is overwritten.
void addTensorOperations(std::map<std::string, OpLowering>& t) {
    t["reshape"] = reshape;
    t["reshape_like"] = reshapeLike;
    t["expand_dims"] = expandDims;
    t["squeeze"] = squeeze;
    t["transpose"] = transpose;
    t["concat"] = concat;
    t["stack"] = stack;
    t["split"] = split;
    t["slice_by_index"] = [](OpContext& c) { lowerSliceByIndex(c, false); };
    t["slice_update"] = [](OpContext& c) { lowerSliceByIndex(c, true); };
    t["slice_by_size"] = sliceBySize;
    t["tile"] = [](OpContext& c) { c.bind(0, c.node("Tile", {c.input("x"), c.input("reps")})); };
    t["pad"] = pad;
    t["reverse"] = reverse;
    t["reverse_sequence"] = [](OpContext& c) {
        c.bind(0, c.node("ReverseSequence", {c.input("x"), c.input("lengths")},
                         {{"seq_axis", intAttribute(c.integer("seq_axis", 0))}, {"batch_axis", intAttribute(c.integer("batch_axis", 0))}}, kernelDomain));
    };
    t["flatten2d"] = [](OpContext& c) { c.bind(0, c.node("Flatten", {c.input("x")}, {{"axis", intAttribute(c.integer("axis", 1))}})); };
    t["sliding_windows"] = [](OpContext& c) {
        c.bind(0, c.node("SlidingWindows", {c.input("x")},
                         {{"axis", intAttribute(c.integer("axis"))}, {"size", intAttribute(c.integer("size"))}, {"stride", intAttribute(c.integer("stride", 1))}},
                         kernelDomain));
    };
    t["gather"] = gather;
    t["gather_along_axis"] = [](OpContext& c) {
        c.bind(0, c.node("GatherElements", {c.input("x"), c.input("indices")}, {{"axis", intAttribute(c.integer("axis", 0))}}));
    };
    t["gather_nd"] = gatherNd;
    // The definition's default mode is "add" (its text says "update"); compiled programs always spell it.
    t["scatter"] = scatter("axis", "add");
    t["scatter_along_axis"] = scatter("along_axis", "add");
    t["scatter_nd"] = scatter("nd", "add");
    t["select"] = select;
    // Expand broadcasts the scalar fill value to the requested shape; fill_like takes that shape
    // from the reference tensor at run time.
    t["fill"] = [](OpContext& c) { c.bind(0, c.node("Expand", {fillValue(c), c.input("shape")})); };
    t["fill_like"] = [](OpContext& c) { c.bind(0, c.node("Expand", {fillValue(c), c.node("Shape", {c.input("ref_tensor")})})); };
    t["range_1d"] = [](OpContext& c) { c.bind(0, c.node("Range", {c.input("start"), c.input("end"), c.input("step")})); };
    t["shape"] = [](OpContext& c) { c.bind(0, c.node("Shape", {c.input("x")})); };
    t["band_part"] = bandPart;
    t["cumsum"] = [](OpContext& c) {
        // The axis is passed as an int64 scalar input; the two flags become 0/1 attributes.
        c.bind(0, c.node("CumSum", {c.input("x"), c.scalarInteger(c.integer("axis", 0))},
                         {{"exclusive", intAttribute(c.flag("exclusive", false))}, {"reverse", intAttribute(c.flag("reverse", false))}}));
    };
    t["one_hot"] = [](OpContext& c) {
        // When on or off values are absent, they default to int64 scalars 1 and 0.
        std::string on = c.has("on_value") ? c.input("on_value") : c.scalarInteger(1);
        std::string off = c.has("off_value") ? c.input("off_value") : c.scalarInteger(0);
        c.bind(0, c.node("OneHot", {c.input("indices"), c.input("one_hot_vector_size"), on, off}, {{"axis", intAttribute(c.integer("axis", -1))}},
                         kernelDomain));
    };
    t["non_zero"] = [](OpContext& c) { c.bind(0, c.node("NonZero", {c.input("x")}, {}, kernelDomain)); };
    t["topk"] = topk;
    t["argsort"] = argsort;
    t["crop"] = crop;
}

}  // namespace platform::ml::runtime::mil
