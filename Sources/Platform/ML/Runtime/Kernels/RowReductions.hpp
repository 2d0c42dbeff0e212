// The largest value and the sum of a contiguous row, compiled once per fast road (see VectorRegisters.hpp):
// included by Softmax.cpp once between each road's begin and end, so it has no include guard. Written with the
// registers because the compiler made sixteen scalar chains of these loops (a softmax spent as long on them as
// on its exponentials); four registers at a time, as one would wait on each maximum or addition before the next.

// A NaN may or may not be the result; callers treat a row holding one as unusable anyway.
float rowMaximumOf(const float* row, std::int64_t length) {
    const float lowest = -std::numeric_limits<float>::infinity();
    Vector m0 = broadcast(lowest), m1 = m0, m2 = m0, m3 = m0;
    std::int64_t i = 0;
    for (; i + 4 * lanes <= length; i += 4 * lanes) {
        m0 = maximum(m0, load(row + i));
        m1 = maximum(m1, load(row + i + lanes));
        m2 = maximum(m2, load(row + i + 2 * lanes));
        m3 = maximum(m3, load(row + i + 3 * lanes));
    }
    for (; i + lanes <= length; i += lanes) m0 = maximum(m0, load(row + i));
    float each[lanes];
    store(each, maximum(maximum(m0, m1), maximum(m2, m3)));
    float best = lowest;
    for (float value : each) best = best < value ? value : best;
    for (; i < length; ++i) best = best < row[i] ? row[i] : best;
    return best;
}

float rowTotalOf(const float* row, std::int64_t length) {
    Vector s0 = zero(), s1 = zero(), s2 = zero(), s3 = zero();
    std::int64_t i = 0;
    for (; i + 4 * lanes <= length; i += 4 * lanes) {
        s0 = add(s0, load(row + i));
        s1 = add(s1, load(row + i + lanes));
        s2 = add(s2, load(row + i + 2 * lanes));
        s3 = add(s3, load(row + i + 3 * lanes));
    }
    for (; i + lanes <= length; i += lanes) s0 = add(s0, load(row + i));
    if (i < length) s1 = add(s1, loadLanes(firstLanes(length - i), row + i));
    return total(add(add(s0, s1), add(s2, s3)));
}
