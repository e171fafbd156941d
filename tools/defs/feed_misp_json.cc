/*
 * Walks a MISP document from the top down: ImportMispJson finds the events, Event takes an event's
 * own attributes and then those of its objects, and Attributes turns each list entry into a
 * MispAttribute for ImportMispAttribute. The place for messages grows along the way, as in
 * "feed.json: event 2, object 1, attribute 3". A piece of the wrong shape is refused at its own
 * level and the walk goes on with the next. Names travel as views into the document, which must
 * stay unchanged until the import returns.
 */
#include "tools/defs/feed_misp_json.h"

#include <optional>
#include <string>

#include "tools/defs/feed_json.h"
#include "tools/defs/misp_attributes.h"
#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

using nlohmann::json;

// True for true, 1, "1" and "true"; a missing member or another value, such as 2 or "yes", counts
// as false.
bool ToIds(const json& attribute) {
  const auto found = attribute.find("to_ids");
  if (found == attribute.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number_integer()) return found->get<int64_t>() == 1;
  if (found->is_string()) {
    const std::string& text = found->get_ref<const std::string&>();
    return text == "1" || text == "true";
  }
  return false;
}

// `event` is a prefix that already ends in ", ". Without a uuid the index is shown from 1, so
// index 6 reads "attribute 7"; a uuid comes from the feed, so it is cut to 64 bytes and escaped
// before it enters a message. Works for an attribute that is no object too, as JsonText then gives
// an empty text.
std::string PlaceOf(const std::string& event, const json& attribute, size_t index) {
  const std::string_view uuid = JsonText(attribute, "uuid");
  return event + (uuid.empty() ? "attribute " + std::to_string(index + 1)
                               : "attribute " + EscapeText(uuid.substr(0, 64), false));
}

// The decimal size of a size-in-bytes value (a number or a text of digits).
std::optional<uint64_t> SizeOf(const json& value) {
  // The parser stores non-negative integers as unsigned; the signed case below covers values built
  // otherwise. Negative numbers and fractions fall through to no size.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // At most 19 digits keep the sum below 2^64, and an empty text means no size, not 0.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  return size;
}

// Holds nothing but the set, so one importer serves all events and no name or size leaks from one
// event or object into the next.
class EventImporter {
 public:
  explicit EventImporter(IndicatorSet& set) : set_(set) {}

  void Event(const json& event, const std::string& place) {
    if (!event.is_object()) {
      set_.Refuse(place, "the event is no JSON object");
      return;
    }
    const std::string_view info = JsonText(event, "info");
    const std::string prefix = place + ", ";
    const auto attributes = event.find("Attribute");
    if (attributes != event.end()) {
      // Attributes directly under the event belong to no object, so they get no file name or size,
      // and a filename among them is passed on like the others.
      Attributes(*attributes, prefix, info, {}, std::nullopt, false);
    }
    const auto objects = event.find("Object");
    // An event without objects is complete here; an Object member of the wrong type is refused,
    // but the attributes above have already been imported.
    if (objects == event.end()) return;
    if (!objects->is_array()) {
      set_.Refuse(place, "its Object member is no list");
      return;
    }
    for (size_t i = 0; i < objects->size(); ++i) {
      const json& object = (*objects)[i];
      const std::string_view uuid = JsonText(object, "uuid");
      const std::string object_place =
          prefix + "object " + (uuid.empty() ? std::to_string(i + 1) : EscapeText(uuid.substr(0, 64), false));
      if (!object.is_object()) {
        set_.Refuse(object_place, "the object is no JSON object");
        continue;
      }
      const auto inner = object.find("Attribute");
      if (inner == object.end()) continue;
      const bool file = JsonText(object, "name") == "file";
      std::string_view file_name;
      std::optional<uint64_t> size;
      if (file && inner->is_array()) {
        // A pass of its own, because the filename and size may stand after the digests they
        // describe. The first filename that is not empty is kept, while a later size-in-bytes
        // replaces an earlier one.
        for (const json& attribute : *inner) {
          const std::string_view relation = JsonText(attribute, "object_relation");
          if (relation == "filename" && file_name.empty()) file_name = JsonText(attribute, "value");
          // The [] of a const JSON object needs the key to exist, so contains must come first.
          if (relation == "size-in-bytes" && attribute.is_object() && attribute.contains("value")) {
            size = SizeOf(attribute["value"]);
          }
        }
      }
      Attributes(*inner, object_place + ", ", info, file_name, size, file);
    }
  }

 private:
  void Attributes(const json& list, const std::string& prefix, std::string_view info,
                  std::string_view file_name, std::optional<uint64_t> size, bool file) {
    if (!list.is_array()) {
      // Drops the closing ", " of the prefix, so "feed.json: event 2, " is reported as "feed.json:
      // event 2"; callers must pass a prefix that ends so.
      set_.Refuse(prefix.substr(0, prefix.size() - 2), "its Attribute member is no list");
      return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      const json& attribute = list[i];
      const std::string place = PlaceOf(prefix, attribute, i);
      if (!attribute.is_object()) {
        set_.Refuse(place, "the attribute is no JSON object");
        continue;
      }
      const std::string_view relation = JsonText(attribute, "object_relation");
      // The file object's name and size describe its digests.
      if (file && (relation == "filename" || relation == "size-in-bytes")) continue;
      // Stands after the skip above because a size may be a JSON number, which would be refused
      // here for having no value text.
      const auto value = attribute.find("value");
      if (JsonText(attribute, "type").empty() || value == attribute.end() ||
          !value->is_string()) {
        set_.Refuse(place, "the attribute has no type or no value text");
        continue;
      }
      MispAttribute item;
      item.type = JsonText(attribute, "type");
      item.value = value->get_ref<const std::string&>();
      // Passed on, not tested here: an attribute without to_ids still reaches ImportMispAttribute.
      item.to_ids = ToIds(attribute);
      item.event_name = info;
      item.file_name = file_name;
      item.size = size;
      ImportMispAttribute(place, item, set_);
    }
  }

  IndicatorSet& set_;
};

}  // namespace

void ImportMispJson(const json& document, IndicatorSet& set) {
  EventImporter importer(set);
  const std::string feed = set.FeedPath() + ": ";
  const auto each = [&](const json& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      const json& item = list[i];
      const std::string place = feed + "event " + std::to_string(i + 1);
      // A list entry may wrap its event in an "Event" member or be the event itself; an entry that
      // is no object goes on as well, and Event refuses it by its place.
      if (item.is_object() && item.contains("Event")) {
        importer.Event(item["Event"], place);
      } else {
        importer.Event(item, place);
      }
    }
  };
  // The first shape that fits wins: a "response" that is no list falls through to the tests for a
  // single event. An empty list imports nothing and refuses nothing here.
  if (document.is_array()) {
    each(document);
  } else if (document.is_object() && document.contains("response") &&
             document["response"].is_array()) {
    each(document["response"]);
  } else if (document.is_object() && document.contains("Event")) {
    // A lone event is numbered 1, so its messages read like those from a list.
    importer.Event(document["Event"], feed + "event 1");
  } else if (document.is_object() && (document.contains("Attribute") || document.contains("Object"))) {
    importer.Event(document, feed + "event 1");
  } else {
    set.Refuse(set.FeedPath(), "the JSON is no MISP event: it has no Event, response, Attribute or Object member");
  }
}

}  // namespace vellum::defs
