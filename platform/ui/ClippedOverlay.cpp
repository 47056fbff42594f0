#include "platform/ui/ClippedOverlay.hpp"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"

// The clip: a widget of the size its owner asks for that lays its one child
// out at an offset and at the child's own size, cutting off what overflows.
// GtkFixed would grow to hold the child, which is exactly what must not happen.
struct QuillmereClip {
  GtkWidget parent;
  GtkWidget* child;
  int offsetX;
  int offsetY;
  int childWidth;
  int childHeight;
};
struct QuillmereClipClass {
  GtkWidgetClass parent;
};

G_DEFINE_TYPE(QuillmereClip, quillmere_clip, GTK_TYPE_WIDGET)

static void quillmere_clip_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int*, int*) {
  *minimum = 0;
  *natural = 0;
}

static void quillmere_clip_allocate(GtkWidget* widget, int, int, int) {
  auto* clip = reinterpret_cast<QuillmereClip*>(widget);
  if (!clip->child) return;
  graphene_point_t offset = GRAPHENE_POINT_INIT(static_cast<float>(clip->offsetX), static_cast<float>(clip->offsetY));
  gtk_widget_allocate(clip->child, clip->childWidth, clip->childHeight, -1, gsk_transform_translate(nullptr, &offset));
}

static void quillmere_clip_dispose(GObject* object) {
  auto* clip = reinterpret_cast<QuillmereClip*>(object);
  if (clip->child) gtk_widget_unparent(clip->child);
  clip->child = nullptr;
  G_OBJECT_CLASS(quillmere_clip_parent_class)->dispose(object);
}

static void quillmere_clip_class_init(QuillmereClipClass* type) {
  G_OBJECT_CLASS(type)->dispose = quillmere_clip_dispose;
  GTK_WIDGET_CLASS(type)->measure = quillmere_clip_measure;
  GTK_WIDGET_CLASS(type)->size_allocate = quillmere_clip_allocate;
}

static void quillmere_clip_init(QuillmereClip* clip) {
  clip->child = nullptr;
  gtk_widget_set_overflow(GTK_WIDGET(clip), GTK_OVERFLOW_HIDDEN);
}

namespace quillmere::platform {

namespace {

QuillmereClip* asClip(GtkWidget* widget) { return reinterpret_cast<QuillmereClip*>(widget); }

Rect boundsIn(GtkWidget* widget, GtkWidget* reference) {
  graphene_rect_t bounds;
  if (!gtk_widget_get_mapped(widget) || !gtk_widget_compute_bounds(widget, reference, &bounds)) return {};
  return {static_cast<int>(std::lround(bounds.origin.x)), static_cast<int>(std::lround(bounds.origin.y)),
          static_cast<int>(std::lround(bounds.size.width)), static_cast<int>(std::lround(bounds.size.height))};
}

}  // namespace

ClippedOverlay::ClippedOverlay(std::shared_ptr<WebView> content) : content_(std::move(content)) {
  clip_ = GTK_WIDGET(g_object_new(quillmere_clip_get_type(), nullptr));
  g_object_ref_sink(clip_);
  gtk_widget_set_halign(clip_, GTK_ALIGN_START);
  gtk_widget_set_valign(clip_, GTK_ALIGN_START);
  gtk_widget_set_visible(clip_, FALSE);
  asClip(clip_)->child = content_->widget();
  gtk_widget_set_parent(content_->widget(), clip_);
}

ClippedOverlay::~ClippedOverlay() {
  if (auto window = window_.lock()) window->removeOverlay(clip_);
  g_object_run_dispose(G_OBJECT(clip_));
  g_object_unref(clip_);
}

void ClippedOverlay::attach(Window& window) {
  window.addOverlay(clip_);
  window_ = window.weak_from_this();
}

void ClippedOverlay::place(const WebView& reference, Rect visible, Rect content) {
  GtkWidget* parent = gtk_widget_get_parent(clip_);
  graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(visible.x), static_cast<float>(visible.y));
  graphene_point_t inParent = at;
  if (parent && !gtk_widget_compute_point(reference.widget(), parent, &at, &inParent)) inParent = at;
  gtk_widget_set_margin_start(clip_, static_cast<int>(std::lround(inParent.x)));
  gtk_widget_set_margin_top(clip_, static_cast<int>(std::lround(inParent.y)));
  gtk_widget_set_size_request(clip_, visible.width, visible.height);
  auto* clip = asClip(clip_);
  clip->offsetX = content.x - visible.x;
  clip->offsetY = content.y - visible.y;
  clip->childWidth = content.width;
  clip->childHeight = content.height;
  gtk_widget_queue_allocate(clip_);
}

void ClippedOverlay::setHidden(bool hidden) { gtk_widget_set_visible(clip_, !hidden); }

bool ClippedOverlay::hidden() const { return !gtk_widget_get_visible(clip_); }

Rect ClippedOverlay::shownRect(const WebView& reference) const { return boundsIn(clip_, reference.widget()); }

Rect ClippedOverlay::contentRect(const WebView& reference) const {
  return boundsIn(content_->widget(), reference.widget());
}

}  // namespace quillmere::platform
