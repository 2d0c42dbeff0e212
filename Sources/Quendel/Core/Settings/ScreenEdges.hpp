/*
 * Represents a set of the four screen edges as bits in one integer (bottom 1, left 2, right 4, top
 * 8), with set operations that each work on the whole raw value at once. Values are built from
 * named members with an initializer list or operator|, and compared by their raw bits.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

namespace quendel {

// The set of screen edges the floating panel touches; an option set over the raw bits.
struct ScreenEdges {
    using RawValue = std::int64_t;

    RawValue rawValue = 0;

    constexpr ScreenEdges() = default;
    // Explicit so a bare integer never becomes a set by accident; it also makes ScreenEdges{1}
    // pick this constructor over the list one.
    constexpr explicit ScreenEdges(RawValue raw) : rawValue(raw) {}
    // A list of members, their bits joined with OR.
    constexpr ScreenEdges(std::initializer_list<ScreenEdges> members) {
        for (ScreenEdges member : members) rawValue |= member.rawValue;
    }

    static const ScreenEdges bottom;
    static const ScreenEdges left;
    static const ScreenEdges right;
    static const ScreenEdges top;

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every bit of member is set, so contains({}) is always true and contains({left,
    // top}) needs both.
    constexpr bool contains(ScreenEdges member) const { return (rawValue & member.rawValue) == member.rawValue; }

    constexpr ScreenEdges unionWith(ScreenEdges other) const { return ScreenEdges(rawValue | other.rawValue); }
    constexpr ScreenEdges intersection(ScreenEdges other) const { return ScreenEdges(rawValue & other.rawValue); }
    constexpr ScreenEdges symmetricDifference(ScreenEdges other) const {
        return ScreenEdges(rawValue ^ other.rawValue);
    }
    // Clears other's bits: {bottom, left} (3) minus left (2) is 3 & ~2 = 1, which is bottom.
    constexpr ScreenEdges subtracting(ScreenEdges other) const { return ScreenEdges(rawValue & ~other.rawValue); }

    constexpr void insert(ScreenEdges member) { rawValue |= member.rawValue; }
    constexpr void remove(ScreenEdges member) { rawValue &= ~member.rawValue; }

    // True when no bit lies outside other; the empty set is a subset of every set.
    constexpr bool isSubset(ScreenEdges other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr bool isSuperset(ScreenEdges other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(ScreenEdges other) const { return (rawValue & other.rawValue) == 0; }

    friend constexpr bool operator==(ScreenEdges, ScreenEdges) = default;
    friend constexpr ScreenEdges operator|(ScreenEdges a, ScreenEdges b) { return a.unionWith(b); }
    friend constexpr ScreenEdges operator&(ScreenEdges a, ScreenEdges b) { return a.intersection(b); }
    friend constexpr ScreenEdges operator^(ScreenEdges a, ScreenEdges b) { return a.symmetricDifference(b); }
    friend constexpr ScreenEdges operator-(ScreenEdges a, ScreenEdges b) { return a.subtracting(b); }
};

inline constexpr ScreenEdges ScreenEdges::bottom{1};
inline constexpr ScreenEdges ScreenEdges::left{2};
inline constexpr ScreenEdges ScreenEdges::right{4};
inline constexpr ScreenEdges ScreenEdges::top{8};

}  // namespace quendel
