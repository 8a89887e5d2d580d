/*
 * Measures Qt itself, so that other timings can be set against it. The two plain functions build a
 * widget, let it settle and time only the work that follows; paintNow and sendMouseMoves run on
 * widgets found through the registry and do nothing for a handle that has none.
 */
#include "platform/reference.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableWidget>

#include "platform/gui_internal.h"

namespace oak::platform::reference {

double plainTableFill(const std::vector<std::vector<std::u16string>>& rows, int columns) {
  QTableWidget table;
  table.resize(600, 400);
  table.setColumnCount(columns);
  table.show();
  // Showing and the first layout happen here, before the clock starts, so they stay out of the
  // figure.
  QCoreApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  table.setRowCount(static_cast<int>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < columns && static_cast<size_t>(c) < rows[r].size(); ++c) {
      table.setItem(static_cast<int>(r), c, new QTableWidgetItem(detail::toQ(rows[r][static_cast<size_t>(c)])));
    }
  }
  // Layout and painting that the fill only queued must run before the clock is read.
  QCoreApplication::processEvents();
  return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void paintNow(Handle window) {
  if (detail::Entry* e = detail::Registry::instance().find(window)) {
    if (QWidget* w = e->widget()) w->grab();
  }
}

namespace {

void send(QWidget* w, int count) {
  for (int i = 0; i < count; ++i) {
    // Neighbouring moves differ in position: i = 7 gives (3, 2), i = 8 gives (4, 3). sendEvent
    // delivers each at once, past the event queue.
    const QPointF pos(1 + i % 5, 1 + i % 3);
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
  }
}

}  // namespace

double plainMouseMoves(int count) {
  QLineEdit edit;
  edit.setMouseTracking(true);
  edit.show();
  QCoreApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  send(&edit, count);
  QCoreApplication::processEvents();
  return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void sendMouseMoves(Handle control, int count) {
  detail::Entry* e = detail::Registry::instance().find(control);
  if (e && e->widget()) send(e->widget(), count);
}

}  // namespace oak::platform::reference
