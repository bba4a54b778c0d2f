// The result objects of the call and type hierarchy tools. Their items (records.hpp) are what the
// client passes back to walk on, so every item written here reads back unchanged.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "lsp/results/records.hpp"

namespace larkspindle::lsp::tools {

struct CallHierarchyItems {
  std::vector<CallHierarchyItem> items;
  static constexpr std::string_view kName = "CallHierarchyItems";
  static constexpr auto fields() { return std::tuple{field("items", &CallHierarchyItems::items)}; }
};

struct TypeHierarchyItems {
  std::vector<TypeHierarchyItem> items;
  static constexpr std::string_view kName = "TypeHierarchyItems";
  static constexpr auto fields() { return std::tuple{field("items", &TypeHierarchyItems::items)}; }
};

struct Subtypes {
  std::vector<TypeHierarchyItem> subtypes;
  static constexpr std::string_view kName = "Subtypes";
  static constexpr auto fields() { return std::tuple{field("subtypes", &Subtypes::subtypes)}; }
};

struct Supertypes {
  std::vector<TypeHierarchyItem> supertypes;
  static constexpr std::string_view kName = "Supertypes";
  static constexpr auto fields() { return std::tuple{field("supertypes", &Supertypes::supertypes)}; }
};

// A caller and the places in it where the calls stand.
struct IncomingCall {
  CallHierarchyItem from;
  std::vector<Range> from_ranges;
  static constexpr std::string_view kName = "IncomingCall";
  static constexpr auto fields() {
    return std::tuple{field("from", &IncomingCall::from), field("from_ranges", &IncomingCall::from_ranges)};
  }
};

// A callee and the places in the item asked about where it is called.
struct OutgoingCall {
  CallHierarchyItem to;
  std::vector<Range> from_ranges;
  static constexpr std::string_view kName = "OutgoingCall";
  static constexpr auto fields() {
    return std::tuple{field("to", &OutgoingCall::to), field("from_ranges", &OutgoingCall::from_ranges)};
  }
};

template <class Call>
struct CallList {
  std::vector<Call> calls;
  static constexpr std::string_view kName = "CallList";
  static constexpr auto fields() { return std::tuple{field("calls", &CallList::calls)}; }
};

}  // namespace larkspindle::lsp::tools
