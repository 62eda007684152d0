#include "TextStore.h"

#include <atomic>
#include <cstring>
#include <new>

namespace vellumo {

namespace textstore_detail {

// A chunk holds at most this many bytes: an edit inside one copies at most
// this much, and a line lookup scans at most this much after its descent.
constexpr std::size_t kMaxLeaf = 4096;
// Text is cut into chunks of this size when it is built, leaving room to
// type into a chunk before it must be split.
constexpr std::size_t kBuildLeaf = 3840;
// A chunk left smaller than this beside a seam shares its bytes with its
// neighbour, so that edits do not leave the text in crumbs.
constexpr std::size_t kMinLeaf = 1024;

// One node of the tree: a leaf (Height 0) holds its bytes right after the
// node; an inner node has two children whose heights differ by at most one.
// Counts are of the subtree taken on its own: a CR as its last byte counts
// as a break; where an LF follows it in the text, the parent corrects that.
struct TNode {
  mutable std::atomic<std::uint32_t> Refs{1};
  std::uint8_t Height = 0;
  bool StartsLf = false;
  bool EndsCr = false;
  std::uint64_t Bytes = 0;
  std::uint64_t Breaks = 0;
  std::uint64_t BreakBytes = 0;
  const TNode *Left = nullptr;
  const TNode *Right = nullptr;

  bool IsLeaf() const { return Height == 0; }
  const char *Data() const { return reinterpret_cast<const char *>(this + 1); }
  char *Data() { return reinterpret_cast<char *>(this + 1); }
};
static_assert(sizeof(TNode) % alignof(TNode) == 0);

namespace {

void Release(const TNode *node) {
  while (node != nullptr && node->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const TNode *right = node->Right;
    Release(node->Left);
    node->~TNode();
    ::operator delete(const_cast<TNode *>(node));
    node = right;  // the right spine as a loop, the left by recursion
  }
}

TNodeRef Share(const TNode *node) {
  if (node != nullptr) node->Refs.fetch_add(1, std::memory_order_relaxed);
  return TNodeRef(node);
}

std::uint8_t HeightOf(const TNodeRef &node) { return node->Height; }

// The breaks of `left` followed by `right`: a CR ending one and an LF
// starting the other are one break, counted twice in the two subtrees.
bool JoinsPair(const TNode *left, const TNode *right) { return left->EndsCr && right->StartsLf; }

TNodeRef MakeLeaf(std::string_view a, std::string_view b = {}) {
  const std::size_t size = a.size() + b.size();
  void *memory = ::operator new(sizeof(TNode) + size);
  TNode *leaf = new (memory) TNode;
  std::memcpy(leaf->Data(), a.data(), a.size());
  if (!b.empty()) std::memcpy(leaf->Data() + a.size(), b.data(), b.size());
  const TBreakCount count = CountBreaks(leaf->Data(), size);
  leaf->Bytes = size;
  leaf->Breaks = count.Breaks;
  leaf->BreakBytes = count.BreakBytes;
  leaf->StartsLf = size != 0 && leaf->Data()[0] == '\n';
  leaf->EndsCr = size != 0 && leaf->Data()[size - 1] == '\r';
  return TNodeRef(leaf);
}

std::string_view LeafText(const TNode *leaf) {
  return {leaf->Data(), static_cast<std::size_t>(leaf->Bytes)};
}

// Adopts both references.
TNodeRef MakeInner(TNodeRef left, TNodeRef right) {
  TNode *node = new (::operator new(sizeof(TNode))) TNode;
  const TNode *l = left.Detach();
  const TNode *r = right.Detach();
  node->Height = static_cast<std::uint8_t>(1 + std::max(l->Height, r->Height));
  node->Bytes = l->Bytes + r->Bytes;
  node->Breaks = l->Breaks + r->Breaks - (JoinsPair(l, r) ? 1 : 0);
  node->BreakBytes = l->BreakBytes + r->BreakBytes;
  node->StartsLf = l->StartsLf;
  node->EndsCr = r->EndsCr;
  node->Left = l;
  node->Right = r;
  return TNodeRef(node);
}

// x = (a, (b, c)) -> ((a, b), c)
TNodeRef RotateLeft(const TNodeRef &x) {
  const TNode *y = x->Right;
  return MakeInner(MakeInner(Share(x->Left), Share(y->Left)), Share(y->Right));
}

// x = ((a, b), c) -> (a, (b, c))
TNodeRef RotateRight(const TNodeRef &x) {
  const TNode *y = x->Left;
  return MakeInner(Share(y->Left), MakeInner(Share(y->Right), Share(x->Right)));
}

// Joins a tree at least two levels taller than `right` with it, going down
// the taller tree's right spine (the AVL join).
TNodeRef JoinRight(const TNode *tall, TNodeRef right) {
  TNodeRef l = Share(tall->Left);
  const TNode *c = tall->Right;
  const int h = HeightOf(right);
  if (c->Height <= h + 1) {
    TNodeRef joined = MakeInner(Share(c), std::move(right));
    if (joined->Height <= l->Height + 1) return MakeInner(std::move(l), std::move(joined));
    return RotateLeft(MakeInner(std::move(l), RotateRight(joined)));
  }
  TNodeRef joined = JoinRight(c, std::move(right));
  const bool balanced = joined->Height <= l->Height + 1;
  TNodeRef node = MakeInner(std::move(l), std::move(joined));
  return balanced ? node : RotateLeft(node);
}

TNodeRef JoinLeft(TNodeRef left, const TNode *tall) {
  TNodeRef r = Share(tall->Right);
  const TNode *c = tall->Left;
  const int h = HeightOf(left);
  if (c->Height <= h + 1) {
    TNodeRef joined = MakeInner(std::move(left), Share(c));
    if (joined->Height <= r->Height + 1) return MakeInner(std::move(joined), std::move(r));
    return RotateRight(MakeInner(RotateLeft(joined), std::move(r)));
  }
  TNodeRef joined = JoinLeft(std::move(left), c);
  const bool balanced = joined->Height <= r->Height + 1;
  TNodeRef node = MakeInner(std::move(joined), std::move(r));
  return balanced ? node : RotateRight(node);
}

// `left` then `right`, balanced. O(difference of their heights).
TNodeRef Join(TNodeRef left, TNodeRef right) {
  if (!left) return right;
  if (!right) return left;
  const int hl = HeightOf(left);
  const int hr = HeightOf(right);
  if (hl > hr + 1) return JoinRight(left.Get(), std::move(right));
  if (hr > hl + 1) return JoinLeft(std::move(left), right.Get());
  return MakeInner(std::move(left), std::move(right));
}

// The text before `offset` and the text from it on. O(log n); only the chunk
// that `offset` falls inside is copied (in two).
std::pair<TNodeRef, TNodeRef> Split(const TNode *node, std::uint64_t offset) {
  if (node == nullptr) return {};
  if (offset == 0) return {TNodeRef(), Share(node)};
  if (offset >= node->Bytes) return {Share(node), TNodeRef()};
  if (node->IsLeaf()) {
    const std::string_view text = LeafText(node);
    return {MakeLeaf(text.substr(0, offset)), MakeLeaf(text.substr(offset))};
  }
  const std::uint64_t leftBytes = node->Left->Bytes;
  if (offset <= leftBytes) {
    auto [a, b] = Split(node->Left, offset);
    return {std::move(a), Join(std::move(b), Share(node->Right))};
  }
  auto [a, b] = Split(node->Right, offset - leftBytes);
  return {Join(Share(node->Left), std::move(a)), std::move(b)};
}

// The tree without its last chunk, and that chunk.
std::pair<TNodeRef, TNodeRef> PopLast(const TNode *node) {
  if (node->IsLeaf()) return {TNodeRef(), Share(node)};
  auto [rest, leaf] = PopLast(node->Right);
  return {Join(Share(node->Left), std::move(rest)), std::move(leaf)};
}

std::pair<TNodeRef, TNodeRef> PopFirst(const TNode *node) {
  if (node->IsLeaf()) return {Share(node), TNodeRef()};
  auto [leaf, rest] = PopFirst(node->Left);
  return {std::move(leaf), Join(std::move(rest), Share(node->Right))};
}

const TNode *LastLeaf(const TNode *node) {
  while (!node->IsLeaf()) node = node->Right;
  return node;
}

const TNode *FirstLeaf(const TNode *node) {
  while (!node->IsLeaf()) node = node->Left;
  return node;
}

// Join, and where the two chunks that meet at the seam are small, their
// bytes put into one chunk, or shared out evenly between two.
TNodeRef JoinMended(TNodeRef left, TNodeRef right) {
  if (!left) return right;
  if (!right) return left;
  const std::uint64_t a = LastLeaf(left.Get())->Bytes;
  const std::uint64_t b = FirstLeaf(right.Get())->Bytes;
  if (a + b > kMaxLeaf && std::min(a, b) >= kMinLeaf) return Join(std::move(left), std::move(right));
  auto [leftRest, leftLeaf] = PopLast(left.Get());
  auto [rightLeaf, rightRest] = PopFirst(right.Get());
  TNodeRef middle;
  if (a + b <= kMaxLeaf) {
    middle = MakeLeaf(LeafText(leftLeaf.Get()), LeafText(rightLeaf.Get()));
  } else {
    std::string both(LeafText(leftLeaf.Get()));
    both += LeafText(rightLeaf.Get());
    const std::size_t half = both.size() / 2;
    middle = MakeInner(MakeLeaf(std::string_view(both).substr(0, half)),
                       MakeLeaf(std::string_view(both).substr(half)));
  }
  return Join(Join(std::move(leftRest), std::move(middle)), std::move(rightRest));
}

// A balanced tree over leaves[begin, end): halves differ by at most one leaf,
// so their heights by at most one.
TNodeRef BuildBalanced(std::vector<TNodeRef> &leaves, std::size_t begin, std::size_t end) {
  if (begin == end) return {};
  if (end - begin == 1) return std::move(leaves[begin]);
  const std::size_t middle = begin + (end - begin) / 2;
  TNodeRef left = BuildBalanced(leaves, begin, middle);
  TNodeRef right = BuildBalanced(leaves, middle, end);
  return MakeInner(std::move(left), std::move(right));
}

TNodeRef Build(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() <= kMaxLeaf) return MakeLeaf(text);
  // Evenly sized chunks of about kBuildLeaf bytes.
  const std::size_t count = (text.size() + kBuildLeaf - 1) / kBuildLeaf;
  std::vector<TNodeRef> leaves;
  leaves.reserve(count);
  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t next = text.size() * (k + 1) / count;
    leaves.push_back(MakeLeaf(text.substr(at, next - at)));
    at = next;
  }
  return BuildBalanced(leaves, 0, leaves.size());
}

// An edit inside one chunk whose result still fits one chunk: the path to it
// copied, the tree's shape kept. Null where that does not apply.
TNodeRef ReplaceInLeaf(const TNode *node, std::uint64_t offset, std::uint64_t length,
                       std::string_view text) {
  if (node->IsLeaf()) {
    const std::uint64_t size = node->Bytes - length + text.size();
    if (size == 0 || size > kMaxLeaf) return {};
    const std::string_view old = LeafText(node);
    std::string bytes;
    bytes.reserve(size);
    bytes.append(old.substr(0, offset)).append(text).append(old.substr(offset + length));
    return MakeLeaf(bytes);
  }
  const std::uint64_t leftBytes = node->Left->Bytes;
  if (offset + length <= leftBytes) {
    TNodeRef left = ReplaceInLeaf(node->Left, offset, length, text);
    return left ? MakeInner(std::move(left), Share(node->Right)) : TNodeRef();
  }
  if (offset >= leftBytes) {
    TNodeRef right = ReplaceInLeaf(node->Right, offset - leftBytes, length, text);
    return right ? MakeInner(Share(node->Left), std::move(right)) : TNodeRef();
  }
  return {};
}

// Breaks in the whole of `node`, given whether an LF follows it in the text.
std::uint64_t TrueBreaks(const TNode *node, bool lfFollows) {
  return node->Breaks - (node->EndsCr && lfFollows ? 1 : 0);
}

std::uint64_t NodeMemory(const TNode *node) {
  if (node == nullptr) return 0;
  if (node->IsLeaf()) return sizeof(TNode) + node->Bytes;
  return sizeof(TNode) + NodeMemory(node->Left) + NodeMemory(node->Right);
}

bool NodeValid(const TNode *node) {
  if (node->IsLeaf()) {
    if (node->Bytes == 0 || node->Bytes > kMaxLeaf) return false;
    const TBreakCount count = CountBreaks(node->Data(), node->Bytes);
    return count.Breaks == node->Breaks && count.BreakBytes == node->BreakBytes &&
           node->StartsLf == (node->Data()[0] == '\n') &&
           node->EndsCr == (node->Data()[node->Bytes - 1] == '\r');
  }
  const TNode *l = node->Left;
  const TNode *r = node->Right;
  if (l == nullptr || r == nullptr || !NodeValid(l) || !NodeValid(r)) return false;
  const int diff = int{l->Height} - int{r->Height};
  return diff >= -1 && diff <= 1 && node->Height == 1 + std::max(l->Height, r->Height) &&
         node->Bytes == l->Bytes + r->Bytes &&
         node->Breaks == l->Breaks + r->Breaks - (JoinsPair(l, r) ? 1 : 0) &&
         node->BreakBytes == l->BreakBytes + r->BreakBytes && node->StartsLf == l->StartsLf &&
         node->EndsCr == r->EndsCr;
}

}  // namespace

TNodeRef::TNodeRef(const TNodeRef &other) : m_node(other.m_node) {
  if (m_node != nullptr) m_node->Refs.fetch_add(1, std::memory_order_relaxed);
}

TNodeRef::~TNodeRef() { Release(m_node); }

}  // namespace textstore_detail

using namespace textstore_detail;

// ---- TTextSnapshot ----

TTextSnapshot TTextSnapshot::FromText(std::string_view text) { return TTextSnapshot(Build(text)); }

std::uint64_t TTextSnapshot::Size() const { return m_root ? m_root->Bytes : 0; }

std::uint64_t TTextSnapshot::BreakCount() const { return m_root ? m_root->Breaks : 0; }

std::uint64_t TTextSnapshot::SizeCrLf() const {
  return m_root ? m_root->Bytes - m_root->BreakBytes + 2 * m_root->Breaks : 0;
}

char TTextSnapshot::At(std::uint64_t offset) const {
  const TNode *node = m_root.Get();
  if (node == nullptr || offset >= node->Bytes) return '\0';
  while (!node->IsLeaf()) {
    if (offset < node->Left->Bytes) {
      node = node->Left;
    } else {
      offset -= node->Left->Bytes;
      node = node->Right;
    }
  }
  return node->Data()[offset];
}

namespace {

// Calls `call` for the bytes of [offset, offset + length) of `node`, both
// inside it and length > 0.
bool WalkNode(const TNode *node, std::uint64_t offset, std::uint64_t length,
              bool (*call)(void *, std::string_view), void *context) {
  while (!node->IsLeaf()) {
    const std::uint64_t leftBytes = node->Left->Bytes;
    if (offset < leftBytes) {
      const std::uint64_t inLeft = std::min(length, leftBytes - offset);
      if (!WalkNode(node->Left, offset, inLeft, call, context)) return false;
      length -= inLeft;
      if (length == 0) return true;
      offset = 0;
    } else {
      offset -= leftBytes;
    }
    node = node->Right;
  }
  return call(context, std::string_view(node->Data() + offset,
                                        static_cast<std::size_t>(std::min(length, node->Bytes - offset))));
}

}  // namespace

bool TTextSnapshot::Walk(std::uint64_t offset, std::uint64_t length,
                         bool (*call)(void *, std::string_view), void *context) const {
  const std::uint64_t size = Size();
  if (offset >= size || length == 0) return true;
  return WalkNode(m_root.Get(), offset, std::min(length, size - offset), call, context);
}

std::size_t TTextSnapshot::Read(std::uint64_t offset, std::size_t length, char *out) const {
  char *at = out;
  ForEachChunk(offset, length, [&](std::string_view chunk) {
    std::memcpy(at, chunk.data(), chunk.size());
    at += chunk.size();
  });
  return static_cast<std::size_t>(at - out);
}

std::string TTextSnapshot::Text(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t size = Size();
  if (offset >= size) return {};
  std::string out(static_cast<std::size_t>(std::min(length, size - offset)), '\0');
  Read(offset, out.size(), out.data());
  return out;
}

std::uint64_t TTextSnapshot::LineStart(std::uint64_t line) const {
  if (line == 0) return 0;
  if (line > BreakCount()) return Size();
  // The end of the line-th break: each LF ends one, and each CR not
  // followed by an LF.
  const TNode *node = m_root.Get();
  std::uint64_t offset = 0;
  std::uint64_t wanted = line;
  bool lfFollows = false;
  while (!node->IsLeaf()) {
    const std::uint64_t inLeft = TrueBreaks(node->Left, node->Right->StartsLf);
    if (wanted <= inLeft) {
      lfFollows = node->Right->StartsLf;
      node = node->Left;
    } else {
      wanted -= inLeft;
      offset += node->Left->Bytes;
      node = node->Right;
    }
  }
  const char *const data = node->Data();
  const char *const end = data + node->Bytes;
  for (const char *p = FindBreakByte(data, end); p != end; p = FindBreakByte(p + 1, end)) {
    const bool ends = *p == '\n' || (p + 1 != end ? p[1] != '\n' : !lfFollows);
    if (ends && --wanted == 0) return offset + static_cast<std::uint64_t>(p - data) + 1;
  }
  return offset + node->Bytes;  // not reached while the counts are right
}

std::uint64_t TTextSnapshot::LineEnd(std::uint64_t line) const {
  if (line >= BreakCount()) return Size();
  const std::uint64_t next = LineStart(line + 1);
  return next - (next >= 2 && At(next - 1) == '\n' && At(next - 2) == '\r' ? 2 : 1);
}

std::uint64_t TTextSnapshot::LineOfOffset(std::uint64_t offset) const {
  const TNode *node = m_root.Get();
  if (node == nullptr) return 0;
  offset = std::min(offset, node->Bytes);
  std::uint64_t line = 0;
  bool lfFollows = false;
  while (!node->IsLeaf()) {
    const std::uint64_t leftBytes = node->Left->Bytes;
    if (offset < leftBytes) {
      lfFollows = node->Right->StartsLf;
      node = node->Left;
    } else {
      // The whole left side lies before `offset`; a CR ending it that pairs
      // with the right side's LF is ended by that LF, at or after `offset`.
      line += TrueBreaks(node->Left, node->Right->StartsLf);
      offset -= leftBytes;
      if (offset == 0) return line;
      node = node->Right;
    }
  }
  const std::size_t q = static_cast<std::size_t>(offset);
  line += CountBreaks(node->Data(), q).Breaks;
  if (q > 0 && node->Data()[q - 1] == '\r' && (q < node->Bytes ? node->Data()[q] == '\n' : lfFollows))
    --line;
  return line;
}

std::string TTextSnapshot::Line(std::uint64_t line) const {
  if (line > BreakCount()) return {};
  const std::uint64_t start = LineStart(line);
  return Text(start, LineEnd(line) - start);
}

bool TTextSnapshot::InsideCrLf(std::uint64_t offset) const {
  return offset > 0 && offset < Size() && At(offset) == '\n' && At(offset - 1) == '\r';
}

TTextSnapshot TTextSnapshot::Slice(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t size = Size();
  if (offset >= size || length == 0) return {};
  TNodeRef tail = Split(m_root.Get(), offset).second;
  if (length >= size - offset) return TTextSnapshot(std::move(tail));
  return TTextSnapshot(std::move(Split(tail.Get(), length).first));
}

TTextSnapshot TTextSnapshot::Concat(const TTextSnapshot &tail) const {
  return TTextSnapshot(JoinMended(m_root, tail.m_root));
}

bool TTextSnapshot::Equals(std::string_view text) const {
  if (text.size() != Size()) return false;
  std::size_t at = 0;
  return ForEachChunk([&](std::string_view chunk) {
    const bool same = std::memcmp(chunk.data(), text.data() + at, chunk.size()) == 0;
    at += chunk.size();
    return same;
  });
}

std::uint64_t TTextSnapshot::MemoryUse() const { return NodeMemory(m_root.Get()); }

bool TTextSnapshot::CheckInvariants() const { return !m_root || NodeValid(m_root.Get()); }

// ---- TTextBuilder ----

TTextBuilder::TTextBuilder() = default;
TTextBuilder::~TTextBuilder() = default;

void TTextBuilder::FlushLeaf() {
  if (m_pending.empty()) return;
  m_leaves.push_back(MakeLeaf(m_pending));
  m_pending.clear();
}

void TTextBuilder::Append(std::string_view piece) {
  m_size += piece.size();
  if (!m_pending.empty()) {
    const std::size_t take = std::min(piece.size(), kBuildLeaf - m_pending.size());
    m_pending.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (m_pending.size() < kBuildLeaf) return;
    FlushLeaf();
  }
  while (piece.size() >= kBuildLeaf) {
    m_leaves.push_back(MakeLeaf(piece.substr(0, kBuildLeaf)));
    piece.remove_prefix(kBuildLeaf);
  }
  m_pending.assign(piece);
}

TTextSnapshot TTextBuilder::Finish() {
  FlushLeaf();
  TNodeRef root = BuildBalanced(m_leaves, 0, m_leaves.size());
  m_leaves.clear();
  m_size = 0;
  return TTextSnapshot(std::move(root));
}

// ---- TTextEdit ----

bool TTextEdit::MergeWith(const TTextEdit &next) {
  const std::uint64_t insertedEnd = Offset + Inserted.Size();
  if (next.Offset < Offset || next.Offset + next.Removed.Size() > insertedEnd) return false;
  const std::uint64_t at = next.Offset - Offset;
  Inserted = Inserted.Slice(0, at)
                 .Concat(next.Inserted)
                 .Concat(Inserted.Slice(at + next.Removed.Size(), TTextSnapshot::npos));
  return true;
}

// ---- TTextStore ----

TTextEdit TTextStore::Replace(std::uint64_t offset, std::uint64_t length, std::string_view text) {
  const std::uint64_t size = Size();
  offset = std::min(offset, size);
  length = std::min(length, size - offset);
  if (length == 0 && text.empty()) return {offset, {}, {}};
  if (m_text.m_root && text.size() <= kMaxLeaf) {
    TNodeRef root = ReplaceInLeaf(m_text.m_root.Get(), offset, length, text);
    if (root) {
      // The removed bytes lie in one chunk: a copy is cheaper than a slice.
      TTextEdit edit{offset, TTextSnapshot(Build(m_text.Text(offset, length))),
                     TTextSnapshot(Build(text))};
      m_text = TTextSnapshot(std::move(root));
      ++m_revision;
      return edit;
    }
  }
  return Replace(offset, length, TTextSnapshot(Build(text)));
}

TTextEdit TTextStore::Replace(std::uint64_t offset, std::uint64_t length, const TTextSnapshot &text) {
  const std::uint64_t size = Size();
  offset = std::min(offset, size);
  length = std::min(length, size - offset);
  auto [before, rest] = Split(m_text.m_root.Get(), offset);
  auto [removed, after] = Split(rest.Get(), length);
  TTextEdit edit{offset, TTextSnapshot(std::move(removed)), text};
  m_text = TTextSnapshot(JoinMended(JoinMended(std::move(before), text.m_root), std::move(after)));
  ++m_revision;
  return edit;
}

void TTextStore::Apply(const TTextEdit &edit) { Replace(edit.Offset, edit.Removed.Size(), edit.Inserted); }

void TTextStore::Revert(const TTextEdit &edit) { Replace(edit.Offset, edit.Inserted.Size(), edit.Removed); }

std::string TextCrLf(const TTextSnapshot &text, std::uint64_t offset, std::uint64_t length) {
  std::string out;
  WriteCrLf(text, offset, length, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace vellumo
