// The in-memory registry (see registry_tree.h).
#include "platform/registry/registry_tree.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <unordered_set>
#include <utility>

namespace vellum::platform {
namespace registry_internal {

using Value = RegistryTextValue;

struct Node {
  std::string name;  // as created
  std::string fold;  // name with ASCII letters upper-cased: compare and sort key
  Node* parent = nullptr;
  uint32_t depth = 0;  // 0 for a root
  uint32_t root = 0;   // index of the root it belongs to
  bool deleted = false;
  int64_t time = 0;
  std::vector<std::shared_ptr<Node>> children;  // sorted by fold
  std::vector<Value> values;                    // in creation order
  // The text that values read from it keep views into, while any may.
  std::shared_ptr<const std::string> text;
  std::vector<std::string> options;  // the text's `#` lines of the key, kept
  // The key's text as it was read (RegistryTextKey), while nothing of the
  // key has changed since: views into *source. Empty: none kept.
  std::shared_ptr<const std::string> source;
  std::string_view header_line;
  std::string_view body;
  uint64_t load = 0;    // the load that read the text kept
  uint64_t loaded = 0;  // the last load into this key as the top of a text
  size_t loaded_size = 0;  // the size of that text
};

}  // namespace registry_internal

namespace {

using registry_internal::Node;
using registry_internal::Value;

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;
// A key with up to this many values is searched by name without an index.
constexpr size_t kLinearValues = 16;
constexpr RegKey kFirstHandle = 0x100;
constexpr RegKey kLastHandle = 0x7ffffffc;

constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kGenericExecute = 0x20000000u;
constexpr uint32_t kGenericAll = 0x10000000u;
constexpr uint32_t kMaximumAllowed = 0x02000000u;
constexpr uint32_t kWow64Views = 0x0300u;
constexpr uint32_t kEveryRight = 0xffffffffu;

constexpr const char* kRootNames[kRegRootCount] = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};

char Upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

std::string Fold(std::string_view name) {
  std::string fold(name);
  for (char& c : fold) c = Upper(c);
  return fold;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

uint32_t MapAccess(uint32_t access) {
  uint32_t mapped = access & ~(kGenericRead | kGenericWrite | kGenericExecute |
                               kGenericAll | kMaximumAllowed | kWow64Views);
  if (access & (kGenericRead | kGenericExecute)) mapped |= kKeyRead;
  if (access & kGenericWrite) mapped |= kKeyWrite;
  if (access & (kGenericAll | kMaximumAllowed)) mapped |= kKeyAllAccess;
  return mapped;
}

// Splits a path below a key into its components.
Error SplitPath(const std::string& path, std::vector<std::string_view>* parts) {
  if (!path.empty() && path[0] == '\\') return kRegBadPathname;
  size_t begin = 0;
  while (begin < path.size()) {
    if (path[begin] == '\\') {
      ++begin;
      continue;
    }
    size_t end = path.find('\\', begin);
    if (end == std::string::npos) end = path.size();
    if (end - begin > kMaxKeyName) return kInvalidParameter;
    parts->emplace_back(path.data() + begin, end - begin);
    if (parts->size() > kMaxDepth) return kInvalidParameter;
    begin = end;
  }
  return kOk;
}

using Children = std::vector<std::shared_ptr<Node>>;

Children::iterator LowerBound(Children& children, std::string_view fold) {
  return std::lower_bound(children.begin(), children.end(), fold,
                          [](const std::shared_ptr<Node>& child, std::string_view key) {
                            return std::string_view(child->fold) < key;
                          });
}

std::shared_ptr<Node> FindChild(Node& node, std::string_view name) {
  const std::string fold = Fold(name);
  auto it = LowerBound(node.children, fold);
  if (it == node.children.end() || (*it)->fold != fold) return nullptr;
  return *it;
}

// Follows parts[0..] from `node` as far as keys exist; returns how many.
size_t Walk(std::shared_ptr<Node>* node, const std::vector<std::string_view>& parts) {
  size_t matched = 0;
  for (; matched < parts.size(); ++matched) {
    std::shared_ptr<Node> child = FindChild(**node, parts[matched]);
    if (child == nullptr) break;
    *node = std::move(child);
  }
  return matched;
}

size_t FindValue(const Node& node, std::string_view name) {
  for (size_t i = 0; i < node.values.size(); ++i) {
    if (SameName(node.values[i].name(), name)) return i;
  }
  return std::string::npos;
}

// True when a size fits the uint32_t of QueryValue (always, with 32-bit sizes).
template <typename Size>
bool FitsQuerySize(Size size) {
  if constexpr (sizeof(Size) > sizeof(uint32_t)) {
    return size <= Size{0xffffffffu};
  } else {
    return true;
  }
}

uint64_t ValueBytes(const Value& value) {
  return uint64_t{value.name().size()} + value.size();
}

uint64_t SubtreeBytes(const Node& top) {
  uint64_t bytes = 0;
  std::vector<const Node*> pending{&top};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    for (const Value& value : node->values) bytes += ValueBytes(value);
    for (const auto& child : node->children) pending.push_back(child.get());
  }
  return bytes;
}

// Detaches `children` and everything below them, marking each key deleted.
// Nodes that no handle holds are freed here, one at a time (no deep
// recursion of destructors).
void Retire(Children* children) {
  Children pending = std::move(*children);
  children->clear();
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    node->deleted = true;
    node->parent = nullptr;
    node->values.clear();
    node->text.reset();
    for (auto& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

std::string AddressKey(const Node* node) {
  std::string key(sizeof node, '\0');
  std::memcpy(key.data(), &node, sizeof node);
  return key;
}

// A key changes: its time is `now` and the text it was read from no longer
// holds it.
void Touch(Node* node, int64_t now) {
  node->time = now;
  node->source.reset();
  node->header_line = {};
  node->body = {};
  node->load = 0;
}

// Writes a key's header and values: the text it was read from when nothing
// of it changed (its header as read, when the text is written from the
// same top as it was read), else as the writer writes them.
void WriteKey(const Node& node, std::span<const std::string_view> path, uint64_t top_load,
              RegistryTextWriter* writer) {
  if (node.source != nullptr) {
    if (node.load == top_load) {
      writer->AddKeyText(node.header_line, node.body);
    } else {
      writer->AddKey(path, node.time);
      writer->AddKeyBody(node.body);
    }
    return;
  }
  writer->AddKey(path, node.time, node.options);
  std::string scratch;
  for (const Value& value : node.values) {
    writer->AddValue(value.name(), value.type(), value.DataView(&scratch));
  }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Wine's order of subkeys in its files: names with ASCII letters
// lower-cased (so "_" comes before the letters).
bool WineOrder(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) {
  return std::lexicographical_compare(
      a->name.begin(), a->name.end(), b->name.begin(), b->name.end(), [](char x, char y) {
        return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
      });
}

// The subkeys in the order of the text: the tree's own, or Wine's.
std::vector<const Node*> ChildrenInTextOrder(const Node& node, RegistryTextForm form) {
  std::vector<const Node*> children;
  children.reserve(node.children.size());
  if (form == RegistryTextForm::kWine) {
    Children sorted = node.children;
    std::stable_sort(sorted.begin(), sorted.end(), WineOrder);
    for (const auto& child : sorted) children.push_back(child.get());
  } else {
    for (const auto& child : node.children) children.push_back(child.get());
  }
  return children;
}

void WriteNode(const Node& node, std::vector<std::string_view>* path, uint64_t top_load,
               RegistryTextForm form, RegistryTextWriter* writer) {
  path->push_back(node.name);
  if (!node.values.empty() || node.children.empty() || !node.options.empty() ||
      node.source != nullptr) {
    WriteKey(node, *path, top_load, writer);
  }
  for (const Node* child : ChildrenInTextOrder(node, form)) {
    WriteNode(*child, path, top_load, form, writer);
  }
  path->pop_back();
}

// The text of a subtree; with `sink`, handed to it in pieces instead
// (returns "", *error the sink's first error).
std::string WriteSubtree(const Node& top, RegistryTextForm form,
                         const std::vector<std::string>* header,
                         const RegistryTextWriter::Sink* sink = nullptr,
                         Error* error = nullptr) {
  std::vector<const Node*> chain;
  for (const Node* node = &top; node != nullptr; node = node->parent) {
    chain.push_back(node);
  }
  std::string relative_to;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    relative_to += '\\';
    relative_to += (*it)->name;
  }
  RegistryTextWriter writer = header != nullptr ? RegistryTextWriter(*header, form)
                                                : RegistryTextWriter(relative_to, form);
  const uint64_t top_load = top.loaded != 0 ? top.loaded : ~uint64_t{0};
  if (sink != nullptr) {
    writer.StreamTo(*sink);
  } else {
    // Room for a text about as long as the one read: no copy as it grows.
    writer.Reserve(top.loaded_size + (top.loaded_size >> 6));
  }
  if (!top.values.empty() || !top.options.empty() || top.source != nullptr) {
    WriteKey(top, {}, top_load, &writer);
  }
  std::vector<std::string_view> path;
  for (const Node* child : ChildrenInTextOrder(top, form)) {
    WriteNode(*child, &path, top_load, form, &writer);
  }
  if (sink != nullptr) {
    *error = writer.Flush();
    return std::string();
  }
  return writer.Finish();
}

}  // namespace

struct RegistryTree::Notice {
  std::shared_ptr<const ChangeListener> listener;
  RegKey root = 0;
  void Send() const {
    if (listener) (*listener)(root);
  }
};

RegistryTree::RegistryTree(RegistryTreeOptions options)
    : options_(std::move(options)), next_handle_(kFirstHandle) {
  if (!options_.clock) {
    options_.clock = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    };
  }
  for (size_t i = 0; i < kRegRootCount; ++i) {
    auto root = std::make_shared<Node>();
    root->name = kRootNames[i];
    root->fold = Fold(root->name);
    root->root = static_cast<uint32_t>(i);
    root->time = options_.clock();
    roots_[i] = std::move(root);
  }
}

RegistryTree::~RegistryTree() = default;

bool RegistryTree::IsPredefinedRoot(RegKey key) {
  return key >= kClassesRoot && key < kClassesRoot + kRegRootCount;
}

int64_t RegistryTree::Now() const { return options_.clock(); }

Error RegistryTree::Resolve(RegKey key, uint32_t need, std::shared_ptr<Node>* node,
                            uint32_t* access) const {
  if (IsPredefinedRoot(key)) {
    *node = roots_[key - kClassesRoot];
    *access = kEveryRight;
    return kOk;
  }
  auto it = handles_.find(key);
  if (it == handles_.end()) return kInvalidHandle;
  if ((it->second.access & need) != need) return kAccessDenied;
  if (it->second.node->deleted) return kKeyDeleted;
  *node = it->second.node;
  *access = it->second.access;
  return kOk;
}

RegKey RegistryTree::NewHandle(std::shared_ptr<Node> node, uint32_t access) {
  for (;;) {
    const RegKey handle = next_handle_;
    next_handle_ = handle >= kLastHandle ? kFirstHandle : handle + 4;
    if (handles_.count(handle) == 0) {
      handles_.emplace(handle, Handle{std::move(node), access});
      return handle;
    }
  }
}

void RegistryTree::Changed(const Node& node, Notice* notice) {
  ++change_counts_[node.root];
  notice->listener = listener_;
  notice->root = kClassesRoot + node.root;
}

Error RegistryTree::CreateKey(RegKey parent, const std::string& path, uint32_t access,
                              RegKey* key, uint32_t* disposition) {
  if (key == nullptr) return kBadKey;
  Notice notice;
  Error error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = CreateKeyLocked(parent, path, access, key, disposition, &notice);
  }
  notice.Send();
  return error;
}

Error RegistryTree::CreateKeyLocked(RegKey parent, const std::string& path,
                                    uint32_t access, RegKey* key, uint32_t* disposition,
                                    Notice* notice) {
  std::shared_ptr<Node> node;
  uint32_t parent_access = 0;
  Error error = Resolve(parent, 0, &node, &parent_access);
  if (error != kOk) return error;
  std::vector<std::string_view> parts;
  if ((error = SplitPath(path, &parts)) != kOk) return error;
  size_t matched = Walk(&node, parts);
  const bool create = matched < parts.size();
  if (create) {
    if ((parent_access & kKeyCreateSubKey) == 0) return kAccessDenied;
    if (node->depth + (parts.size() - matched) > kMaxDepth) {
      return kInvalidParameter;
    }
    const int64_t now = Now();
    for (; matched < parts.size(); ++matched) {
      auto child = std::make_shared<Node>();
      child->name = std::string(parts[matched]);
      child->fold = Fold(child->name);
      child->parent = node.get();
      child->depth = node->depth + 1;
      child->root = node->root;
      child->time = now;
      node->children.insert(LowerBound(node->children, child->fold), child);
      Touch(node.get(), now);
      node = std::move(child);
    }
    Changed(*node, notice);
  }
  *key = NewHandle(std::move(node), MapAccess(access));
  if (disposition != nullptr) {
    *disposition = create ? kCreatedNewKey : kOpenedExistingKey;
  }
  return kOk;
}

Error RegistryTree::OpenKey(RegKey parent, const std::string& path, uint32_t access,
                            RegKey* key) {
  if (key == nullptr) return kInvalidParameter;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t parent_access = 0;
  Error error = Resolve(parent, 0, &node, &parent_access);
  if (error != kOk) return error;
  std::vector<std::string_view> parts;
  if ((error = SplitPath(path, &parts)) != kOk) return error;
  if (Walk(&node, parts) < parts.size()) return kFileNotFound;
  *key = NewHandle(std::move(node), MapAccess(access));
  return kOk;
}

Error RegistryTree::CloseKey(RegKey key) {
  if (IsPredefinedRoot(key)) return kOk;
  std::shared_ptr<Node> node;  // released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(key);
  if (it == handles_.end()) return kInvalidHandle;
  node = std::move(it->second.node);
  handles_.erase(it);
  return kOk;
}

Error RegistryTree::SetValue(RegKey key, const std::string& name, uint32_t type,
                             const void* data, uint32_t size) {
  if (data == nullptr && size > 0) return kInvalidParameter;
  if (name.size() > kMaxValueName) return kInvalidParameter;
  Notice notice;
  Error error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = SetValueLocked(key, name, type, data, size, &notice);
  }
  notice.Send();
  return error;
}

Error RegistryTree::SetValueLocked(RegKey key, const std::string& name, uint32_t type,
                                   const void* data, uint32_t size, Notice* notice) {
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, kKeySetValue, &node, &access);
  if (error != kOk) return error;
  const size_t index = FindValue(*node, name);
  const uint64_t old_bytes =
      index == std::string::npos ? 0 : ValueBytes(node->values[index]);
  const uint64_t new_bytes = uint64_t{name.size()} + size;
  const uint64_t total = value_bytes_ - old_bytes + new_bytes;
  if (total > options_.max_value_bytes) return kNotEnoughMemory;
  const char* bytes = static_cast<const char*>(data);
  if (index == std::string::npos) {
    node->values.emplace_back(name, type, std::string_view(bytes, size));
  } else {
    node->values[index].SetData(type, std::string_view(bytes, size));
  }
  value_bytes_ = total;
  Touch(node.get(), Now());
  Changed(*node, notice);
  return kOk;
}

Error RegistryTree::QueryValue(RegKey key, const std::string& name, uint32_t* type,
                               void* data, uint32_t* size) {
  if (data != nullptr && size == nullptr) return kInvalidParameter;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, kKeyQueryValue, &node, &access);
  if (error != kOk) return error;
  const size_t index = FindValue(*node, name);
  if (index == std::string::npos) return kFileNotFound;
  const Value& value = node->values[index];
  if (type != nullptr) *type = value.type();
  if (size == nullptr) return kOk;
  const auto needed = static_cast<uint32_t>(value.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return kMoreData;
    }
    value.CopyData(static_cast<char*>(data));
  }
  *size = needed;
  return kOk;
}

Error RegistryTree::QueryKeyInfo(RegKey key, uint32_t* subkeys, uint32_t* values) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, kKeyQueryValue, &node, &access);
  if (error != kOk) return error;
  if (subkeys != nullptr) {
    *subkeys = static_cast<uint32_t>(node->children.size());
  }
  if (values != nullptr) *values = static_cast<uint32_t>(node->values.size());
  return kOk;
}

Error RegistryTree::EnumValueName(RegKey key, uint32_t index, std::string* name) {
  if (name == nullptr) return kInvalidParameter;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, kKeyQueryValue, &node, &access);
  if (error != kOk) return error;
  if (index >= node->values.size()) return kNoMoreItems;
  *name = std::string(node->values[index].name());
  return kOk;
}

Error RegistryTree::EnumKeyName(RegKey key, uint32_t index, std::string* name) {
  if (name == nullptr) return kInvalidParameter;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, kKeyEnumerateSubKeys, &node, &access);
  if (error != kOk) return error;
  if (index >= node->children.size()) return kNoMoreItems;
  *name = node->children[index]->name;
  return kOk;
}

Error RegistryTree::DeleteValue(RegKey key, const std::string& name) {
  Notice notice;
  Error error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = DeleteValueLocked(key, name, &notice);
  }
  notice.Send();
  return error;
}

Error RegistryTree::DeleteValueLocked(RegKey key, const std::string& name,
                                      Notice* notice) {
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, kKeySetValue, &node, &access);
  if (error != kOk) return error;
  const size_t index = FindValue(*node, name);
  if (index == std::string::npos) return kFileNotFound;
  value_bytes_ -= ValueBytes(node->values[index]);
  node->values.erase(node->values.begin() + static_cast<ptrdiff_t>(index));
  Touch(node.get(), Now());
  Changed(*node, notice);
  return kOk;
}

Error RegistryTree::DeleteKey(RegKey parent, const std::string& path) {
  Notice notice;
  Error error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = DeleteKeyLocked(parent, path, &notice);
  }
  notice.Send();
  return error;
}

Error RegistryTree::DeleteKeyLocked(RegKey parent, const std::string& path,
                                    Notice* notice) {
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(parent, 0, &node, &access);
  if (error != kOk) return error;
  std::vector<std::string_view> parts;
  if ((error = SplitPath(path, &parts)) != kOk) return error;
  if (Walk(&node, parts) < parts.size()) return kFileNotFound;
  if (node->depth == 0 || !node->children.empty()) return kAccessDenied;
  Node* above = node->parent;
  auto it = LowerBound(above->children, node->fold);
  while (it->get() != node.get()) ++it;  // the fold is unique: found at once
  above->children.erase(it);
  value_bytes_ -= SubtreeBytes(*node);
  node->values.clear();
  node->text.reset();
  node->deleted = true;
  node->parent = nullptr;
  Touch(above, Now());
  Changed(*above, notice);
  return kOk;
}

void RegistryTree::SetChangeListener(ChangeListener listener) {
  std::shared_ptr<const ChangeListener> shared;
  if (listener) shared = std::make_shared<const ChangeListener>(std::move(listener));
  std::lock_guard<std::mutex> lock(mutex_);
  listener_.swap(shared);
}

uint64_t RegistryTree::ChangeCount(RegKey root) const {
  if (!IsPredefinedRoot(root)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return change_counts_[root - kClassesRoot];
}

std::string RegistryTree::SaveRoot(RegKey root) const {
  if (!IsPredefinedRoot(root)) return std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteSubtree(*roots_[root - kClassesRoot], options_.form, nullptr);
}

Error RegistryTree::SaveKeyText(RegKey key, const std::vector<std::string>& header,
                                std::string* text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, 0, &node, &access);
  if (error != kOk) return error;
  *text = WriteSubtree(*node, options_.form, &header);
  return kOk;
}

Error RegistryTree::WriteKeyText(RegKey key, const std::vector<std::string>& header,
                                 const RegistryTextWriter::Sink& sink) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, 0, &node, &access);
  if (error != kOk) return error;
  WriteSubtree(*node, options_.form, &header, &sink, &error);
  return error;
}

Error RegistryTree::WriteRoot(RegKey root, const RegistryTextWriter::Sink& sink) const {
  if (!IsPredefinedRoot(root)) return kInvalidHandle;
  std::lock_guard<std::mutex> lock(mutex_);
  Error error = kOk;
  WriteSubtree(*roots_[root - kClassesRoot], options_.form, nullptr, &sink, &error);
  return error;
}

Error RegistryTree::LoadKeys(RegKey key, std::vector<RegistryTextKey> keys,
                             std::shared_ptr<const std::string> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, 0, &node, &access);
  if (error != kOk) return error;
  return ReplaceLocked(node.get(), std::move(keys), std::move(source));
}

Error RegistryTree::SaveKey(RegKey key, std::string* text) const {
  if (text == nullptr) return kInvalidParameter;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  uint32_t access = 0;
  Error error = Resolve(key, 0, &node, &access);
  if (error != kOk) return error;
  *text = WriteSubtree(*node, options_.form, nullptr);
  return kOk;
}

Error RegistryTree::LoadRoot(RegKey root, std::string_view text) {
  if (!IsPredefinedRoot(root)) return kInvalidHandle;
  std::vector<RegistryTextKey> keys;
  Error error = ParseRegistryText(text, options_.form, &keys, nullptr);
  if (error != kOk) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  return ReplaceLocked(roots_[root - kClassesRoot].get(), std::move(keys), nullptr);
}

Error RegistryTree::RestoreKey(RegKey key, std::string_view text) {
  std::vector<RegistryTextKey> keys;
  Error error = ParseRegistryText(text, options_.form, &keys, nullptr);
  Notice notice;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Node> node;
    uint32_t access = 0;
    Error handle_error = Resolve(key, 0, &node, &access);
    if (handle_error != kOk) return handle_error;
    if (error != kOk) return error;
    if ((error = ReplaceLocked(node.get(), std::move(keys), nullptr)) != kOk) return error;
    Changed(*node, &notice);
  }
  notice.Send();
  return kOk;
}

// Builds the new content apart, then swaps it in: a refused text changes
// nothing. Lookups while building go through hash maps, as the text's keys
// come in any order; each node's subkeys are sorted once at the end.
Error RegistryTree::ReplaceLocked(Node* top, std::vector<RegistryTextKey> keys,
                                  std::shared_ptr<const std::string> source) {
  const int64_t now = Now();
  const uint64_t load = source != nullptr ? ++loads_ : 0;
  Node fresh;
  fresh.depth = top->depth;
  fresh.root = top->root;
  fresh.time = now;
  std::unordered_map<std::string, Node*> nodes;     // parent address + fold
  std::unordered_map<std::string, size_t> index;  // the values of one key by fold
  std::vector<Node*> built{&fresh};
  std::unordered_set<const Node*> headed;  // the keys that had a header
  uint64_t bytes = 0;
  for (RegistryTextKey& key : keys) {
    if (key.path.size() > kMaxDepth - top->depth) return kRegistryTextInvalid;
    Node* node = &fresh;
    for (std::string& part : key.path) {
      if (part.empty() || part.size() > kMaxKeyName ||
          part.find('\\') != std::string::npos) {
        return kRegistryTextInvalid;
      }
      auto [it, added] = nodes.try_emplace(AddressKey(node) + Fold(part), nullptr);
      if (added) {
        auto child = std::make_shared<Node>();
        child->fold = Fold(part);
        child->name = std::move(part);
        child->parent = node;
        child->depth = node->depth + 1;
        child->root = node->root;
        child->time = now;
        it->second = child.get();
        built.push_back(child.get());
        node->children.push_back(std::move(child));
      }
      node = it->second;
    }
    // The text read is kept for a key named by one header only, with no
    // line skipped and no value named twice.
    bool exact = headed.insert(node).second && key.exact && source != nullptr;
    node->time = key.time;
    node->options.insert(node->options.end(), std::make_move_iterator(key.options.begin()),
                         std::make_move_iterator(key.options.end()));
    // The values by name: a later one replaces an earlier one in its place.
    // A key met first moves its values in whole, without copies.
    const bool in_place = node->values.empty();
    std::vector<Value>& into = in_place ? key.values : node->values;
    index.clear();
    const auto find = [&](std::string_view name, size_t end) -> size_t {
      if (end <= kLinearValues) {
        for (size_t i = 0; i < end; ++i) {
          if (SameName(into[i].name(), name)) return i;
        }
        return std::string::npos;
      }
      if (index.empty()) {
        for (size_t i = 0; i < end; ++i) index.emplace(Fold(into[i].name()), i);
      }
      const auto it = index.find(Fold(name));
      return it == index.end() ? std::string::npos : it->second;
    };
    size_t end = in_place ? 0 : into.size();
    for (size_t r = 0; r < key.values.size(); ++r) {
      Value& value = key.values[r];
      if (value.name().size() > kMaxValueName || !FitsQuerySize(value.size())) {
        return kRegistryTextInvalid;
      }
      // Views into a text the tree does not keep are copied.
      if (source == nullptr) value.Own();
      const size_t at = find(value.name(), end);
      if (at == std::string::npos) {
        bytes += ValueBytes(value);
        if (!index.empty()) index.emplace(Fold(value.name()), end);
        if (in_place) {
          if (end != r) into[end] = std::move(value);
        } else {
          into.push_back(std::move(value));
        }
        ++end;
      } else {
        Value& old = into[at];
        bytes -= old.size();
        old.TakeData(std::move(value));
        bytes += old.size();
        exact = false;
      }
    }
    if (in_place) {
      into.resize(end);
      node->values = std::move(key.values);
    }
    if (source != nullptr) node->text = source;
    if (exact) {
      node->source = source;
      node->header_line = key.header_line;
      node->body = key.body;
      node->load = load;
    } else if (node->load != 0) {
      Touch(node, node->time);
    }
  }
  const uint64_t old_bytes = SubtreeBytes(*top);
  if (value_bytes_ - old_bytes + bytes > options_.max_value_bytes) {
    return kNotEnoughMemory;
  }
  for (Node* node : built) {
    std::sort(node->children.begin(), node->children.end(),
              [](const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) {
                return a->fold < b->fold;
              });
  }
  Retire(&top->children);
  top->children = std::move(fresh.children);
  for (const auto& child : top->children) child->parent = top;
  top->values = std::move(fresh.values);
  top->text = std::move(fresh.text);
  top->options = std::move(fresh.options);
  top->time = fresh.time;
  top->source = std::move(fresh.source);
  top->header_line = fresh.header_line;
  top->body = fresh.body;
  top->load = fresh.load;
  top->loaded = load;
  top->loaded_size = source != nullptr ? source->size() : 0;
  value_bytes_ = value_bytes_ - old_bytes + bytes;
  return kOk;
}

}  // namespace vellum::platform
