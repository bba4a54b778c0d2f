// The stored entity record read back: the strict `data` reader under the type tag the first byte
// picks (one more value stands for an unknown tag). An accepted record must write and read back
// as itself, since every update of a row goes through that round trip.
#include <string>

#include "core/model/entity.hpp"
#include "fuzz_support.hpp"

using namespace larkspindle;

namespace {

void read_entity(std::string_view tag, std::string_view data) {
  auto entity = model::data_to_entity(tag, data);
  if (!entity) return;
  fuzz::check(entity->type_name() == tag, "the entity read back has another type tag");
  auto fields = entity->to_db_fields();
  if (!fields) fuzz::fail("an accepted record cannot be written: " + fields.error().message());
  auto again = model::data_to_entity(tag, fields->data);
  if (!again) fuzz::fail("a written record cannot be read: " + again.error().message());
  fuzz::check(*again == *entity, "the record changed on its way through the writer");
  auto rewritten = again->to_db_fields();
  fuzz::check(rewritten && rewritten->data == fields->data, "writing the record twice gives two texts");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const auto [selector, rest] = fuzz::select(bytes, size);
  const std::size_t mode = selector % (model::entity_type_tags.size() + 1);
  read_entity(mode < model::entity_type_tags.size() ? model::entity_type_tags[mode] : "no_such_kind", rest);
  return 0;
}
