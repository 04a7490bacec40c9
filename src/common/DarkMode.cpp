/*
 * Holds the one shared theme flag and signals each set.
 */
#include "common/DarkMode.h"

DarkMode& DarkMode::instance()
{
    static DarkMode holder;
    return holder;
}

void DarkMode::setIsDarkMode(bool dark)
{
    m_dark = dark;
    Q_EMIT changed(dark);
}
