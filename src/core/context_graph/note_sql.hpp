// The column list every note query starts with: the fifteen note columns, under their own names,
// of the table aliased "n". Link searches continue its last line with the link's columns.
#pragma once

#include <string_view>

namespace larkspindle::context_graph {

inline constexpr std::string_view kNoteColumnList =
    "SELECT n.id, n.note_type, n.title, n.content, n.summary, n.author, n.priority, n.status,\n"
    "       n.created_at, n.updated_at, n.effective_from, n.effective_until,\n"
    "       n.tags, n.structured_data, n.metadata";

}  // namespace larkspindle::context_graph
