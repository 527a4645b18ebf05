/*
 * Builds a non-modal dialog as one fixed-size column of centred widgets. The dialog is the parent
 * of its labels, link and button, so they go with it when closing deletes it. It is returned
 * hidden, and the caller shows it. A left press on the link hands the site's address to the
 * desktop, while the button closes the dialog.
 */
#include "about_dialog.h"

#include "window_texts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QFont arial(int points, bool bold = false) {
    QFont font("Arial", points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void set_centred(QLabel* label, const QFont& font) {
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
}

QLabel* centred_label(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_centred(label, font);
    return label;
}

// The site's host name, shown as it is; a left click opens its home page in
// the desktop's web browser.
class HostLink : public QLabel {
public:
    HostLink(const QString& host, QWidget* parent) : QLabel(host, parent), host_(host) {}

protected:
    // Acts on the press rather than the release, then passes the event to QLabel whichever button
    // it was.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            QDesktopServices::openUrl(QUrl("http://" + host_ + "/"));
        QLabel::mousePressEvent(event);
    }

private:
    QString host_;
};

}  // namespace

QDialog* create_about_dialog(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->setWindowTitle(window_texts::about_title);
    dialog->setFixedSize(350, 200);

    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(0);
    layout->addSpacing(10);
    layout->addWidget(centred_label(window_texts::about_name, arial(12, true), dialog));
    layout->addSpacing(10);
    layout->addWidget(centred_label(window_texts::about_author, arial(10), dialog));

    QFont link_font = arial(10);
    link_font.setUnderline(true);
    auto* link = new HostLink(window_texts::about_host, dialog);
    // HostLink is built directly because centred_label makes a plain QLabel; the font and
    // alignment are shared through set_centred.
    set_centred(link, link_font);
    link->setObjectName("about_link");
    link->setStyleSheet("color: blue;");
    link->setCursor(Qt::PointingHandCursor);
    layout->addSpacing(10);
    layout->addWidget(link);
    layout->addSpacing(10);

    auto* close = new QPushButton(window_texts::about_close, dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    // The stretch takes the height left over in the fixed 200, so that the rows stay together at
    // the top.
    layout->addStretch();
    return dialog;
}
