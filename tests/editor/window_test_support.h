// Driving the editor's windows in tests: modal boxes and file dialogs are
// answered in order by the GUI test harness's answerModal, and every box
// that was shown is recorded.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "editor_fixtures.h"
#include "gui_test.h"

namespace editortest {

struct Box {
    QString title;
    QString text;
    QString informative;
};

// One step of a script: what to do with the next modal widget.
using Answer = std::function<void(QWidget*)>;

// Answers the modal widgets that come up, one step each, in order. The boxes
// seen are kept in `boxes`; `done()` tells whether every step was used.
class ModalScript {
public:
    explicit ModalScript(std::deque<Answer> steps) : state(std::make_shared<State>()) {
        state->steps = std::move(steps);
        next(state);
    }
    bool done() const { return state->steps.empty() && state->pending == 0; }
    const std::vector<Box>& boxes() const { return state->boxes; }

    // Clicks `button` of a message box and records it.
    static Answer box(QMessageBox::StandardButton button, std::vector<Box>* seen = nullptr) {
        return [button, seen](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(nullptr, b) << "expected a message box, got " << w->metaObject()->className();
            if (seen) seen->push_back({b->windowTitle(), b->text(), b->informativeText()});
            QAbstractButton* target = b->button(button);
            ASSERT_NE(nullptr, target) << b->text().toStdString();
            target->click();
        };
    }
    // Chooses `path` in a file dialog (empty: cancels it).
    static Answer file(const QString& path) {
        return [path](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(nullptr, d) << "expected a file dialog, got " << w->metaObject()->className();
            EXPECT_TRUE(kav::test::chooseFile(d, path));
        };
    }
    // Any other modal widget.
    static Answer widget(std::function<void(QWidget*)> act) { return act; }

private:
    struct State {
        std::deque<Answer> steps;
        std::vector<Box> boxes;
        int pending = 0;
        QPointer<QWidget> last;
    };
    static void next(const std::shared_ptr<State>& s) {
        if (s->steps.empty()) return;
        ++s->pending;
        kav::test::answerModal(
            [s](QWidget* w) {
                --s->pending;
                // The widget just answered may still be on its way out.
                if (w == s->last.data() && w->isVisible()) {
                    next(s);
                    return;
                }
                Answer step = std::move(s->steps.front());
                s->steps.pop_front();
                if (auto* b = qobject_cast<QMessageBox*>(w))
                    s->boxes.push_back({b->windowTitle(), b->text(), b->informativeText()});
                s->last = w;
                step(w);
                next(s);
            },
            20000);
    }
    std::shared_ptr<State> state;
};

template <typename T>
T* child(QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(nullptr, found) << name;
    return found;
}

// Index shown in a label's picture.
inline int shownIndex(QLabel* label) {
    const QPixmap p = label->pixmap(Qt::ReturnByValue);
    return p.isNull() ? -1 : readIndex(p.toImage());
}

}  // namespace editortest
