// Applying a grammar to a text: the library composes, trims and removes empty arcs; the best path and its output
// are found here, in one pass over the states in depth-first order.
#include "fst/openfst/OpenFst.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "text/text.hpp"

namespace textnorm::grammar::engine {

namespace {

using StateId = Arc::StateId;
constexpr float kUnreached = std::numeric_limits<float>::infinity();

// One arc per byte: state i reads and writes byte i; the last state is final.
Transducer acceptor_of(std::string_view text) {
    Transducer acceptor;
    acceptor.ReserveStates(static_cast<StateId>(text.size() + 1));
    for (std::size_t i = 0; i <= text.size(); ++i) acceptor.AddState();
    acceptor.SetStart(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto label = static_cast<Arc::Label>(static_cast<unsigned char>(text[i]));
        acceptor.AddArc(static_cast<StateId>(i), Arc(label, label, Arc::Weight::One(), static_cast<StateId>(i + 1)));
    }
    acceptor.SetFinal(static_cast<StateId>(text.size()), Arc::Weight::One());
    return acceptor;
}

// Epsilon removal stores each state's arcs in reverse; turned back, equal costs keep the arc that comes first in
// the grammar.
void keep_composition_order(Transducer& machine) {
    std::vector<Arc> arcs;
    for (StateId state = 0; state < machine.NumStates(); ++state) {
        arcs.clear();
        for (::fst::ArcIterator<Transducer> it(machine, state); !it.Done(); it.Next()) arcs.push_back(it.Value());
        machine.DeleteArcs(state);
        for (auto arc = arcs.rbegin(); arc != arcs.rend(); ++arc) machine.AddArc(state, *arc);
    }
}

bool failed(const Transducer& machine) { return machine.Properties(::fst::kError, false) != 0; }

// States in the order they are relaxed: reversed depth-first finishing order from the start (a topological order
// when there are no cycles). Unreached states are left out.
std::vector<StateId> relaxation_order(const Transducer& machine) {
    std::vector<StateId> finished;
    std::vector<bool> visited(static_cast<std::size_t>(machine.NumStates()), false);
    std::vector<std::pair<StateId, bool>> stack = {{machine.Start(), false}};
    while (!stack.empty()) {
        auto [state, done] = stack.back();
        stack.pop_back();
        if (done) {
            finished.push_back(state);
            continue;
        }
        if (visited[static_cast<std::size_t>(state)]) continue;
        visited[static_cast<std::size_t>(state)] = true;
        stack.emplace_back(state, true);
        for (::fst::ArcIterator<Transducer> it(machine, state); !it.Done(); it.Next()) {
            StateId next = it.Value().nextstate;
            if (!visited[static_cast<std::size_t>(next)]) stack.emplace_back(next, false);
        }
    }
    return {finished.rbegin(), finished.rend()};
}

struct Predecessor {
    StateId state = ::fst::kNoStateId;
    Arc::Label output = 0;
};

std::optional<std::string> best_output(const Transducer& machine) {
    const auto count = static_cast<std::size_t>(machine.NumStates());
    std::vector<float> cost(count, kUnreached);
    std::vector<Predecessor> predecessor(count);
    cost[static_cast<std::size_t>(machine.Start())] = 0.0f;
    for (StateId state : relaxation_order(machine)) {
        const float here = cost[static_cast<std::size_t>(state)];
        if (!(here < kUnreached)) continue;
        for (::fst::ArcIterator<Transducer> it(machine, state); !it.Done(); it.Next()) {
            const Arc& arc = it.Value();
            const float candidate = here + arc.weight.Value();
            auto next = static_cast<std::size_t>(arc.nextstate);
            if (candidate < cost[next]) {
                cost[next] = candidate;
                predecessor[next] = {state, arc.olabel};
            }
        }
    }
    StateId chosen = ::fst::kNoStateId;
    float best = kUnreached;
    for (StateId state = 0; state < machine.NumStates(); ++state) {
        const float total = cost[static_cast<std::size_t>(state)] + machine.Final(state).Value();
        if (total < best) {
            best = total;
            chosen = state;
        }
    }
    if (chosen == ::fst::kNoStateId) return std::nullopt;
    // A cycle of negative cost can leave predecessor records that loop: the read-out stops at a state it has
    // already passed.
    std::string bytes;
    std::vector<bool> passed(count, false);
    for (StateId state = chosen; state != ::fst::kNoStateId && !passed[static_cast<std::size_t>(state)];) {
        passed[static_cast<std::size_t>(state)] = true;
        const Predecessor& record = predecessor[static_cast<std::size_t>(state)];
        if (record.state != ::fst::kNoStateId && record.output != 0) {
            bytes.push_back(static_cast<char>(record.output & 0xFF));
        }
        state = record.state;
    }
    std::string text = to_valid_utf8(std::string(bytes.rbegin(), bytes.rend()));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    configure_openfst();
    try {
        const Transducer acceptor = acceptor_of(text);
        ::fst::ComposeFst<Arc> lazy(acceptor, grammar.impl().transducer);
        if (lazy.Properties(::fst::kError, false)) return std::nullopt;
        Transducer machine(lazy);
        if (failed(machine) || lazy.Properties(::fst::kError, false)) return std::nullopt;
        ::fst::Connect(&machine);
        if (failed(machine)) return std::nullopt;
        if (machine.NumStates() == 0 || machine.Start() == ::fst::kNoStateId) return std::nullopt;
        ::fst::RmEpsilon(&machine);
        if (failed(machine) || machine.NumStates() == 0 || machine.Start() == ::fst::kNoStateId) return std::nullopt;
        keep_composition_order(machine);
        return best_output(machine);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace textnorm::grammar::engine
