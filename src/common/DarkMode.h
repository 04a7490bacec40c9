#pragma once

#include <QObject>

// The observable dark-mode flag above all screens; only this flag decides the theme, never the
// operating system's own setting.
class DarkMode : public QObject {
    Q_OBJECT
public:
    static DarkMode& instance();
    bool isDarkMode() const { return m_dark; }
    // Notifies every listener, also when the value did not change.
    void setIsDarkMode(bool dark);

Q_SIGNALS:
    void changed(bool dark);

private:
    bool m_dark = false;
};
