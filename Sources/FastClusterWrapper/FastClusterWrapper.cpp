/*
 * Computes centroid-linkage agglomerative clustering behind a C entry point that turns every
 * exception into a status code. computeLinkage first finds each point's nearest lower-numbered
 * neighbour and keeps those squared distances as bounds in a binary_min_heap. It then repeatedly
 * takes the smallest bound, refreshing any whose candidate was already merged away. It merges that
 * pair and gives the new cluster its own nearest neighbour. CentroidDissimilarity holds the rows
 * and member counts, ActiveList tracks which identifiers remain, and the heap reads the caller's
 * bound array by reference, so all three must change in step. Merges are gathered first and
 * written to the output only at the end.
 */
#include "FastClusterWrapper/FastClusterWrapper.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace fastcluster {

namespace {

using Id = std::int64_t;

// A squared distance came out as NaN: the run cannot order its merges.
class nan_error : public std::exception {
public:
    const char* what() const noexcept override { return "squared distance is NaN"; }
};

// Sizes that do not fit memory end the run like a failed allocation.
class size_error : public std::exception {
public:
    const char* what() const noexcept override { return "working state does not fit memory"; }
};

// This guards the centroid buffer's size: a product of (N - 1) and D beyond size_t's range throws
// size_error instead of wrapping, and the entry point reports that as out of memory.
std::size_t product(std::size_t a, std::size_t b) {
    std::size_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) throw size_error();
    return result;
}

// The rows of the points and of the clusters formed so far, their member counts, and the squared Euclidean
// distance between any two of them. Every sum runs over k = 0 ... D - 1 in order, so equal inputs always give
// equal distances (ties are then broken by identifier alone).
class CentroidDissimilarity {
public:
    // centroids_ holds one row for each cluster the run can form (identifiers N ... 2N - 2).
    // members_ covers all 2N - 1 identifiers, with each point counting 1.
    CentroidDissimilarity(const double* points, Id count, std::size_t dimension)
        : points_(points),
          count_(count),
          dimension_(dimension),
          centroids_(product(static_cast<std::size_t>(count - 1), dimension), 0.0),
          members_(static_cast<std::size_t>(2 * count - 1), 0) {
        for (Id c = 0; c < count; ++c) members_[static_cast<std::size_t>(c)] = 1;
    }

    // Identifiers below N read the caller's points. Higher ones read centroid slot c - N, which
    // has meaning only after merge has filled it.
    const double* row(Id c) const {
        return c < count_ ? points_ + static_cast<std::size_t>(c) * dimension_
                          : centroids_.data() + static_cast<std::size_t>(c - count_) * dimension_;
    }
    std::int64_t members(Id c) const { return members_[static_cast<std::size_t>(c)]; }

    double operator()(Id a, Id b) const {
        const double* x = row(a);
        const double* y = row(b);
        double sum = 0;
        for (std::size_t k = 0; k < dimension_; ++k) {
            const double difference = x[k] - y[k];
            sum += difference * difference;
        }
        // A NaN comes only from NaN or infinite coordinates (for example, inf - inf). Checking
        // after the loop catches a NaN in any term.
        if (std::isnan(sum)) throw nan_error();
        return sum;
    }

    // Four distances from one row at once: four independent sums, each still taken in order, so the loop
    // overlaps their additions without changing any result.
    void fourFrom(Id a, const Id (&others)[4], double (&out)[4]) const {
        const double* x = row(a);
        const double* y0 = row(others[0]);
        const double* y1 = row(others[1]);
        const double* y2 = row(others[2]);
        const double* y3 = row(others[3]);
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (std::size_t k = 0; k < dimension_; ++k) {
            const double v = x[k];
            const double d0 = v - y0[k], d1 = v - y1[k], d2 = v - y2[k], d3 = v - y3[k];
            s0 += d0 * d0;
            s1 += d1 * d1;
            s2 += d2 * d2;
            s3 += d3 * d3;
        }
        out[0] = s0;
        out[1] = s1;
        out[2] = s2;
        out[3] = s3;
        for (double d : out) {
            if (std::isnan(d)) throw nan_error();
        }
    }

    // The centroid of a and b becomes the row of the new cluster c.
    void merge(Id a, Id b, Id c) {
        const double* x = row(a);
        const double* y = row(b);
        double* z = centroids_.data() + static_cast<std::size_t>(c - count_) * dimension_;
        const double na = static_cast<double>(members(a));
        const double nb = static_cast<double>(members(b));
        // This is a weighted mean: a 2-point cluster at 0 merged with a 1-point cluster at 3 gives
        // a centroid at (0 x 2 + 3 x 1) / 3 = 1.
        for (std::size_t k = 0; k < dimension_; ++k) z[k] = (x[k] * na + y[k] * nb) / (na + nb);
        members_[static_cast<std::size_t>(c)] = members(a) + members(b);
    }

private:
    const double* points_;
    Id count_;
    std::size_t dimension_;
    std::vector<double> centroids_;
    std::vector<std::int64_t> members_;
};

// An indexed binary min-heap of identifiers keyed by their lower bounds (`bound`, owned by the caller).
class binary_min_heap {
public:
    // `identifiers` sizes the position index and covers every identifier the heap may ever hold.
    // `size` is the starting number of entries, which fill then supplies.
    binary_min_heap(std::vector<double>& bound, Id identifiers, Id size)
        : bound_(bound),
          identifierAt_(static_cast<std::size_t>(size)),
          positionOf_(static_cast<std::size_t>(identifiers), 0),
          size_(size) {}

    // Identifiers first ... first + size - 1 in positions 0 ... size - 1.
    void fill(Id first) {
        for (Id p = 0; p < size_; ++p) {
            identifierAt_[static_cast<std::size_t>(p)] = first + p;
            positionOf_[static_cast<std::size_t>(first + p)] = p;
        }
    }

    void heapify() {
        for (Id p = size_ / 2 - 1; p >= 0; --p) siftDown(p);
    }

    Id top() const { return identifierAt_[0]; }

    // A larger key for c: it can only move down.
    void increaseKey(Id c, double key) {
        bound_[static_cast<std::size_t>(c)] = key;
        // The key must not decrease here, because only a downward sift is done.
        siftDown(positionOf(c));
    }

    void remove(Id c) {
        --size_;
        const Id position = positionOf(c);
        if (position == size_) return;  // it was the last entry
        const Id moved = identifierAt_[static_cast<std::size_t>(size_)];
        place(moved, position);
        // The last entry fills the hole and moves up or down depending on how its key compares
        // with the removed one's; c's positionOf_ entry is left as it was.
        if (bound_[static_cast<std::size_t>(moved)] <= bound_[static_cast<std::size_t>(c)]) {
            siftUp(position);
        } else {
            siftDown(position);
        }
    }

    // The new identifier takes the old one's position with its own key.
    void replace(Id old, Id identifier, double key) {
        const Id position = positionOf(old);
        bound_[static_cast<std::size_t>(identifier)] = key;
        place(identifier, position);
        // old's key is still in bound_, so comparing with it picks the direction of the sift.
        if (key <= bound_[static_cast<std::size_t>(old)]) {
            siftUp(position);
        } else {
            siftDown(position);
        }
    }

private:
    Id positionOf(Id c) const { return positionOf_[static_cast<std::size_t>(c)]; }
    double key(Id p) const { return bound_[static_cast<std::size_t>(identifierAt_[static_cast<std::size_t>(p)])]; }
    void place(Id c, Id p) {
        identifierAt_[static_cast<std::size_t>(p)] = c;
        positionOf_[static_cast<std::size_t>(c)] = p;
    }
    void swap(Id p, Id q) {
        const Id a = identifierAt_[static_cast<std::size_t>(p)];
        const Id b = identifierAt_[static_cast<std::size_t>(q)];
        place(b, p);
        place(a, q);
    }
    void siftDown(Id p) {
        for (;;) {
            Id j = 2 * p + 1;
            if (j >= size_) return;
            // When the left child is not below p, only the right child can be. Otherwise, the
            // smaller of the two children is taken. Equal keys stop the sift, so p stays above an
            // equal child.
            if (key(j) >= key(p)) {
                ++j;
                if (j >= size_ || key(j) >= key(p)) return;
            } else if (j + 1 < size_ && key(j + 1) < key(j)) {
                ++j;
            }
            swap(p, j);
            p = j;
        }
    }
    void siftUp(Id p) {
        // The comparison is strict, so an entry stops below an equal parent.
        while (p > 0 && key(p) < key((p - 1) / 2)) {
            swap(p, (p - 1) / 2);
            p = (p - 1) / 2;
        }
    }

    std::vector<double>& bound_;
    std::vector<Id> identifierAt_;
    std::vector<Id> positionOf_;
    Id size_;
};

// The identifiers still to be merged, in ascending order: a doubly linked list over 0 ... 2N - 2 in which a
// removed identifier has successor 0 (an active one always has a successor above it).
class ActiveList {
public:
    explicit ActiveList(Id identifiers)
        : next_(static_cast<std::size_t>(identifiers + 1)), previous_(static_cast<std::size_t>(identifiers + 1)) {
        // Every identifier starts with successor c + 1, including clusters not yet formed. Those
        // read as active, but scans never reach them because they stop at a limit below. Entry 2N
        // - 1 is the end sentinel, and -1 marks that 0 has no predecessor.
        for (Id c = 0; c <= identifiers; ++c) {
            next_[static_cast<std::size_t>(c)] = c + 1;
            previous_[static_cast<std::size_t>(c)] = c - 1;
        }
    }
    Id start() const { return start_; }
    Id next(Id c) const { return next_[static_cast<std::size_t>(c)]; }
    // Successors of live identifiers are always higher, so 0 can only mean removed.
    bool isActive(Id c) const { return next(c) != 0; }
    void remove(Id c) {
        const Id after = next(c);
        if (c == start_) {
            start_ = after;
        } else {
            next_[static_cast<std::size_t>(previous_[static_cast<std::size_t>(c)])] = after;
        }
        // `after` is always a valid slot, even when removing the largest identifier, because next_
        // has one entry past the last identifier.
        previous_[static_cast<std::size_t>(after)] = previous_[static_cast<std::size_t>(c)];
        next_[static_cast<std::size_t>(c)] = 0;
    }

private:
    std::vector<Id> next_;
    std::vector<Id> previous_;
    Id start_ = 0;
};

struct Merge {
    Id first;
    Id second;
    double squaredDistance;
};

// The nearest active identifier below `limit` seen from `c`, scanning the active list from its start; the
// first of equal distances wins. Returns the squared distance; `nearest` receives the identifier.
double nearestBelow(const CentroidDissimilarity& distance, const ActiveList& active, Id c, Id limit, Id& nearest) {
    // c is never the smallest active identifier: the smallest is kept out of the heap, and a new
    // cluster lies above all others. So the start is below limit and seeds the minimum.
    Id best = active.start();
    double minimum = distance(c, best);
    Id pending[4];
    int count = 0;
    // Queued identifiers are measured four at a time; a partial batch falls back to single
    // distances. Both give identical sums, and strict < keeps the earlier, lower identifier on
    // ties.
    const auto drain = [&] {
        if (count == 4) {
            double d[4];
            distance.fourFrom(c, pending, d);
            for (int i = 0; i < 4; ++i) {
                if (d[i] < minimum) {
                    minimum = d[i];
                    best = pending[i];
                }
            }
        } else {
            for (int i = 0; i < count; ++i) {
                const double d = distance(c, pending[i]);
                if (d < minimum) {
                    minimum = d;
                    best = pending[i];
                }
            }
        }
        count = 0;
    };
    // The list is ascending, so stopping at limit visits exactly the active identifiers below c.
    for (Id j = active.next(best); j < limit; j = active.next(j)) {
        pending[count++] = j;
        if (count == 4) drain();
    }
    drain();
    nearest = best;
    return minimum;
}

void computeLinkage(const double* features, Id n, std::size_t dimension, double* output) {
    CentroidDissimilarity distance(features, n, dimension);
    // The size is 2N - 2 because identifiers up to 2N - 3 need a candidate, while the root 2N - 2
    // never does.
    std::vector<Id> candidate(static_cast<std::size_t>(2 * n - 2), 0);
    std::vector<double> bound(static_cast<std::size_t>(2 * n - 2), std::numeric_limits<double>::infinity());
    ActiveList active(2 * n - 1);
    // The heap starts with the N - 1 points 1 ... N - 1; point 0 has nothing below it to pair
    // with.
    binary_min_heap heap(bound, 2 * n - 2, n - 1);
    std::vector<Merge> merges;
    merges.reserve(static_cast<std::size_t>(n - 1));

    // For each point, this finds its nearest lower-numbered point, four at a time and then the
    // remainder. For example, i = 6 measures j = 0 ... 3 in one batch, then 4 and 5 singly.
    for (Id i = 1; i < n; ++i) {
        double minimum = std::numeric_limits<double>::infinity();
        Id best = 0;
        Id j = 0;
        for (; j + 4 <= i; j += 4) {
            const Id others[4] = {j, j + 1, j + 2, j + 3};
            double d[4];
            distance.fourFrom(i, others, d);
            for (int k = 0; k < 4; ++k) {
                if (d[k] < minimum) {
                    minimum = d[k];
                    best = j + k;
                }
            }
        }
        for (; j < i; ++j) {
            const double d = distance(i, j);
            if (d < minimum) {
                minimum = d;
                best = j;
            }
        }
        bound[static_cast<std::size_t>(i)] = minimum;
        candidate[static_cast<std::size_t>(i)] = best;
    }
    heap.fill(1);
    // A single entry is already a heap.
    if (n > 2) heap.heapify();

    for (Id step = 0; step < n - 1; ++step) {
        const Id i = n + step;
        Id a = heap.top();
        // A candidate that has been merged away leaves a stale bound. New clusters get higher
        // identifiers, so the active set below a only shrinks, the recomputed minimum is never
        // smaller, and increaseKey fits. This repeats until the top's candidate is live, and that
        // bound is then exact.
        while (!active.isActive(candidate[static_cast<std::size_t>(a)])) {
            Id nearest = 0;
            const double minimum = nearestBelow(distance, active, a, a, nearest);
            candidate[static_cast<std::size_t>(a)] = nearest;
            heap.increaseKey(a, minimum);
            a = heap.top();
        }
        const Id b = candidate[static_cast<std::size_t>(a)];
        // a and b leave the active list before the new cluster's scan, so the scan cannot pick
        // either of them.
        active.remove(a);
        active.remove(b);
        merges.push_back({a, b, bound[static_cast<std::size_t>(a)]});
        // The last merge leaves nothing to pair the root with, so no centroid, candidate or heap
        // entry is made for identifier 2N - 2.
        if (i < 2 * n - 2) {
            distance.merge(a, b, i);
            Id nearest = 0;
            const double minimum = nearestBelow(distance, active, i, i, nearest);
            candidate[static_cast<std::size_t>(i)] = nearest;
            // The smallest active identifier is kept out of the heap, since nothing active lies
            // below it. If b was that identifier, the new smallest leaves the heap in its place;
            // otherwise b itself leaves.
            heap.remove(b < active.start() ? active.start() : b);
            // The new cluster takes a's place in the heap, so the heap shrinks by one entry per
            // step.
            heap.replace(a, i, minimum);
        }
    }

    for (std::size_t s = 0; s < merges.size(); ++s) {
        const Merge& merge = merges[s];
        // Cluster c >= N was formed at step c - N, and its row is already written, so its size is
        // read from that row's fourth column. For N = 3 with merges (0,1) then (2,3), row 0 gets 1
        // + 1 = 2 and row 1 gets 1 + output[3] = 3.
        const auto size = [&](Id c) { return c < n ? 1.0 : output[static_cast<std::size_t>(c - n) * 4 + 3]; };
        double* row = output + s * 4;
        row[0] = static_cast<double>(std::min(merge.first, merge.second));
        row[1] = static_cast<double>(std::max(merge.first, merge.second));
        // Squared distances are kept throughout, and the square root is taken only for output.
        row[2] = std::sqrt(merge.squaredDistance);
        row[3] = size(merge.first) + size(merge.second);
    }
}

}  // namespace

}  // namespace fastcluster

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* features, uint64_t count, uint64_t dimension,
                                                         double* output, uint64_t capacity) {
    using namespace fastcluster;
    // Pointers are checked before the empty case, so a null pointer fails even when N is 0.
    if (features == nullptr || output == nullptr) return linkageInvalidArgument;
    if (count == 0) return linkageSuccess;
    if (dimension == 0) return linkageInvalidArgument;
    constexpr uint64_t limit = uint64_t{1} << 31;
    // N below 2^31 keeps 2N - 1 within Id and keeps 4N - 4 from wrapping.
    if (count >= limit || dimension >= limit) return linkageTooLarge;
    // This is reached only with N >= 1, so 4N - 4 does not underflow; N = 1 needs a capacity of 0
    // and writes nothing.
    if (capacity < 4 * count - 4) return linkageOutputTooSmall;
    if (count == 1) return linkageSuccess;
    try {
        computeLinkage(features, static_cast<Id>(count), static_cast<std::size_t>(dimension), output);
        return linkageSuccess;
    } catch (const std::bad_alloc&) {
        return linkageOutOfMemory;
    } catch (const size_error&) {
        return linkageOutOfMemory;
    } catch (const std::length_error&) {
        return linkageOutOfMemory;
    } catch (const nan_error&) {
        return linkageFailed;
    } catch (const std::exception&) {
        return linkageFailed;
    } catch (...) {
        return linkageUnknownFailure;
    }
}
