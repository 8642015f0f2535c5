/*
 * Draws the waveform from stored inputs in two stages. A setter that sees a real change stores the
 * value and calls changed(), which emits the signal and requests a repaint. The scene graph later
 * calls updatePaintNode, which gathers the stored values, has wf::build turn them into rectangles
 * in geometry_ and copies each list into the node of its colour. No setter builds geometry, so
 * several changes before a frame share one rebuild. The peaks have two possible sources, the
 * shared record and the item's own vector, and useOwnPeaks_ picks between them.
 */
#include "perform/waveform_item.h"

#include <QSGFlatColorMaterial>
#include <QSGGeometry>
#include <QSGGeometryNode>

#include <cmath>

#include "perform/qml_values.h"

namespace torvex::views {

namespace wf = models::waveform;

namespace {

// NaN is unequal to itself, so with a plain == a binding that keeps delivering NaN would emit and
// repaint each time.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The root keeps one child per fill, in drawing order.
class WaveformNode : public QSGNode {
 public:
  WaveformNode() {
    for (std::size_t i = 0; i < wf::kFillCount; ++i) {
      auto* node = new QSGGeometryNode;
      auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), 0);
      geometry->setDrawingMode(QSGGeometry::DrawTriangles);
      node->setGeometry(geometry);
      // The ownership flags make the node delete its geometry and material, and the root deletes
      // its children, so the plain pointers in nodes are only for access by index.
      node->setFlag(QSGNode::OwnsGeometry);
      auto* material = new QSGFlatColorMaterial;
      node->setMaterial(material);
      node->setFlag(QSGNode::OwnsMaterial);
      appendChildNode(node);
      nodes[i] = node;
    }
  }
  std::array<QSGGeometryNode*, wf::kFillCount> nodes{};
};

// Rewrites the whole vertex buffer, six vertices per rectangle: 10 rectangles make 60 vertices.
// The buffer is reallocated only when the count differs, and an empty list leaves 0 vertices, so
// nothing is drawn.
void fill(QSGGeometryNode* node, const std::vector<wf::Rect>& rects, const QColor& color) {
  QSGGeometry* geometry = node->geometry();
  const int vertices = static_cast<int>(rects.size() * 6);
  if (geometry->vertexCount() != vertices) geometry->allocate(vertices);
  QSGGeometry::Point2D* v = geometry->vertexDataAsPoint2D();
  for (const wf::Rect& r : rects) {
    const float x1 = r.x + r.w;
    const float y1 = r.y + r.h;
    // Top left, top right, bottom left; then top right, bottom right, bottom left. The geometry
    // has no index buffer, so the two shared corners are written twice.
    v[0].set(r.x, r.y);
    v[1].set(x1, r.y);
    v[2].set(r.x, y1);
    v[3].set(x1, r.y);
    v[4].set(x1, y1);
    v[5].set(r.x, y1);
    v += 6;
  }
  // The scene graph does not notice writes to vertex memory; without this mark it may go on
  // drawing the old vertices.
  node->markDirty(QSGNode::DirtyGeometry);
  auto* material = static_cast<QSGFlatColorMaterial*>(node->material());
  if (material->color() != color) {
    material->setColor(color);
    node->markDirty(QSGNode::DirtyMaterial);
  }
}

}  // namespace

// Without this flag Qt never calls updatePaintNode for the item.
WaveformItem::WaveformItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void WaveformItem::changed() {
  Q_EMIT inputsChanged();
  update();
}

QVariant WaveformItem::waveform() const { return QVariant::fromValue(waveform_); }

void WaveformItem::setWaveform(const QVariant& value) {
  std::shared_ptr<const facade::WaveformData> next;
  if (value.canConvert<std::shared_ptr<const facade::WaveformData>>()) {
    next = value.value<std::shared_ptr<const facade::WaveformData>>();
  }
  // Compares pointers, not bins. While own peaks are in use even the same pointer must go through,
  // because it switches the source back to the record.
  if (next == waveform_ && !useOwnPeaks_) return;
  waveform_ = std::move(next);
  useOwnPeaks_ = false;
  changed();
}

void WaveformItem::setPeaks(std::vector<float> peaks) {
  ownPeaks_ = std::move(peaks);
  useOwnPeaks_ = true;
  changed();
}

// The span owns nothing: it stays valid only until setPeaks or setWaveform replaces the storage
// behind it.
std::span<const float> WaveformItem::peaks() const {
  if (useOwnPeaks_) return ownPeaks_;
  if (waveform_) return waveform_->bins;
  return {};
}

void WaveformItem::setProgress(double value) {
  if (sameNumber(value, progress_)) return;
  progress_ = value;
  changed();
}

void WaveformItem::setColor(const QColor& value) {
  if (value == color_) return;
  color_ = value;
  changed();
}

QString WaveformItem::style() const { return style_ == wf::Style::detail ? "detail" : "overview"; }

void WaveformItem::setStyle(const QString& value) {
  const wf::Style next = value == "detail" ? wf::Style::detail : wf::Style::overview;
  if (next == style_) return;
  style_ = next;
  changed();
}

void WaveformItem::setDuration(double value) {
  if (sameNumber(value, duration_)) return;
  duration_ = value;
  changed();
}

QVariant WaveformItem::bpm() const { return bpm_ ? QVariant(*bpm_) : QVariant(); }

void WaveformItem::setBpm(const QVariant& value) {
  const std::optional<double> next = numberOf(value);
  // Unchanged means both empty or both holding the same number. The presence test comes first, so
  // *bpm_ is read only when it holds a value.
  if (next.has_value() == bpm_.has_value() && (!next || sameNumber(*next, *bpm_))) return;
  bpm_ = next;
  changed();
}

void WaveformItem::setFirstBeat(double value) {
  if (sameNumber(value, firstBeat_)) return;
  firstBeat_ = value;
  changed();
}

void WaveformItem::setWindowSeconds(double value) {
  if (sameNumber(value, windowSeconds_)) return;
  windowSeconds_ = value;
  changed();
}

void WaveformItem::setLoopLo(const QVariant& value) {
  if (value == loopLo_) return;
  loopLo_ = value;
  changed();
}

void WaveformItem::setLoopHi(const QVariant& value) {
  if (value == loopHi_) return;
  loopHi_ = value;
  changed();
}

void WaveformItem::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  // The rectangles depend on width and height alone, so a mere move needs no rebuild.
  if (next.size() != previous.size()) update();
}

QSGNode* WaveformItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* root = static_cast<WaveformNode*>(old);
  // The first call gets null. Later calls get back the root returned here, which is what makes the
  // cast above valid.
  if (root == nullptr) root = new WaveformNode;
  wf::Inputs in;
  in.peaks = peaks();
  in.progress = progress_;
  in.style = style_;
  in.duration = duration_;
  in.bpm = bpm_;
  in.firstBeat = firstBeat_;
  in.windowSeconds = windowSeconds_;
  const std::optional<double> lo = numberOf(loopLo_);
  const std::optional<double> hi = numberOf(loopHi_);
  if (lo && hi) in.loopRegion = std::make_pair(*lo, *hi);
  wf::build(in, width(), height(), geometry_);
  int total = 0;
  for (std::size_t i = 0; i < wf::kFillCount; ++i) {
    const wf::Fill f = wf::kDrawOrder[i];
    // Two indexes are at work: i is the child's place in drawing order, f the fill whose
    // rectangles and colour it shows.
    fill(root->nodes[i], geometry_[f], wf::fillColor(f, color_));
    total += static_cast<int>(geometry_[f].size());
  }
  // The signal is queued so that its slots run on the item's own thread and not on the render
  // thread. A redraw with the same number of rectangles emits nothing.
  if (total != drawnRects_) {
    drawnRects_ = total;
    // Read on the GUI thread, which is blocked while this runs.
    QMetaObject::invokeMethod(this, &WaveformItem::drawn, Qt::QueuedConnection);
  }
  return root;
}

}  // namespace torvex::views
