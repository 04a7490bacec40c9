#pragma once

#include <QAccessible>
#include <QColor>
#include <QCoroTask>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

struct AppColors;

class QAbstractButton;
class QAbstractItemView;
class QAction;
class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTabBar;
class QToolButton;
class QWidget;

// The small set of controls every screen is built from. Their looks live in the theme's style sheet
// (AppTheme), keyed by the "variant" and "role" properties set here, so a screen never carries a
// style sheet of its own and both themes restyle every screen at once.
namespace kit {

enum class Variant {
    primary,      // the one main action of a screen or dialog
    secondary,    // outlined: the other actions
    danger,       // destructive actions (delete, wipe, leave)
    success,      // confirming actions drawn in green ("是", "开始")
    text,         // a flat link-like button
    onBrand,      // a flat white button over the brand gradient (title bars, login backdrop); a field
                  // lying on it (its focus frame stands out from the gradient)
    onBrandSolid, // the main action over the brand gradient: white, brand-coloured text
    choice,       // a full-width answer card on the surface colour, its lines laid out inside it
};

enum class Role {
    body,
    headline, // large figures and the big word of a card
    title,    // a section or card title
    subtitle, // secondary lines under a title
    muted,    // hints and captions
    error,    // failures shown in place
    success,  // outcomes shown in place
    onBrand,  // white text over the brand gradient
    chip,     // a small tag, such as a part of speech
};

// A push button named by its text for screen readers; key is the element key tests press by
// (objectName), empty for none.
QPushButton* button(const QString& text, Variant variant = Variant::primary, const QString& key = {},
                    QWidget* parent = nullptr);
// A square tool button showing a symbol (an emoji or a glyph); its accessible name says what it does.
// A click gives it the focus, as it does a push button (but from a field the learner types in): what it
// opens gives the focus back to it.
QToolButton* iconButton(const QString& symbol, const QString& accessibleName, const QString& key = {},
                        QWidget* parent = nullptr);

// A loudspeaker drawn in the given colour with 0 to 2 sound waves (2: full, 1: low volume): the icon of
// every "play this sound" control, animated by alternating the levels while a sound plays.
QIcon speakerIcon(int waves, const QColor& color, int size = 20);

// A small filled button that fits inside a list row (a dictation row's "提示"): white text on the
// main buttons' ground; its accessible name says what it does.
QToolButton* compactButton(const QString& text, const QString& accessibleName, const QString& key = {},
                           QWidget* parent = nullptr);

// A colour role of the theme (for example &AppColors::link): icons follow the theme through it.
using ColorRole = QColor AppColors::*;

// One of the program's own icons (assets/icons/<name>.svg, drawn in the given colour): the fonts
// installed with the program have no emoji, so pictures never come from text.
QIcon icon(const QString& name, const QColor& color, int size = 20);
// Shows an icon on a button or a label in a colour of the theme, redrawn whenever the theme changes.
// A button keeps its text (shown beside the icon where the button's style shows text).
void setIcon(QAbstractButton* button, const QString& name, ColorRole color, int size = 20);
void setIcon(QLabel* label, const QString& name, ColorRole color, int size = 20);
// A tool button showing one of the icons; its accessible name says what it does.
QToolButton* iconButton(const QString& iconName, ColorRole color, const QString& accessibleName,
                        const QString& key = {}, QWidget* parent = nullptr);

// A label that shows its text as plain text, never as rich text: server and user texts go through
// here so that markup in them is shown, not interpreted.
QLabel* label(const QString& text, Role role = Role::body, QWidget* parent = nullptr);
// A single-line field named for screen readers by `accessibleName` (a placeholder is no name); key is
// its element key (objectName). Every single-line field of the program is made here: an empty field
// the keys bring the focus to is told to a screen reader as focused, with its name and role (Qt's own
// reports a caret move first, the first time, and Orca then says nothing).
QLineEdit* field(const QString& accessibleName, const QString& key = {}, QWidget* parent = nullptr);
// Changes a label's role after creation (for example from muted to error) and restyles it.
void setRole(QWidget* widget, Role role);
// Sets a button's variant after creation and restyles it. On a tool button only onBrand (white over
// the brand gradient) differs from the plain icon look.
void setVariant(QWidget* button, Variant variant);

// Marks a control whose state is not valid (a bookmark that points nowhere): drawn in the alert red.
void setAlert(QWidget* widget, bool alert);
// Marks an option that is off (in a row of on/off choices): drawn greyed, still pressable.
void setDimmed(QWidget* widget, bool dimmed);
// The state of a typed answer (a dictation field): its text takes the state's colour from the theme.
// A theme's text colour wins over any palette a screen sets, so the state travels as a property.
enum class AnswerState { none, right, wrong, shown };
void setAnswerState(QWidget* input, AnswerState state);
// The tone of a pill or a progress bar: what state it reports.
enum class Tone { info, success, warning, danger, neutral };

// A small rounded label on a coloured ground (a count, a state); plain text.
QLabel* pill(const QString& text, Tone tone = Tone::info, QWidget* parent = nullptr);
void setTone(QWidget* widget, Tone tone);
// A thin progress bar (0..1000) without text; its chunk takes the tone's colour.
QProgressBar* progressBar(Tone tone = Tone::info, QWidget* parent = nullptr);
void setProgress(QProgressBar* bar, double fraction);
// How long a load shows before what shows it takes the focus (a screen reader then says "加载中"): a
// short load leaves the focus where it is, and a reader hears no move for it.
inline constexpr int busyHoldsFocusAfterMs = 1000;
// A running bar for a part of a screen that loads, named for a screen reader. When the load lasts
// busyHoldsFocusAfterMs and nothing of its page has the focus (a page that shows nothing else yet), it
// takes it; when it goes with the focus, the page's first control takes it, never whatever comes next.
QProgressBar* busyIndicator(const QString& name, QWidget* parent = nullptr);
// What a screen shows in place of its content until the content comes: a busyIndicator named `name`
// (element key `key`) in the middle, with `caption` under it if given.
QWidget* busyPart(const QString& name, const QString& key, const QString& caption = {},
                  QWidget* parent = nullptr);

// A speech bubble of a conversation: accent (brand ground, white text) or plain (grey ground).
// Plain text, wrapped.
QLabel* bubble(const QString& text, bool accent, QWidget* parent = nullptr);

// A rounded surface grouping related content; its layout is a QVBoxLayout with the kit's margins.
QFrame* card(QWidget* parent = nullptr);
// A frameless area that scrolls a page's content, sized to its width. It takes no focus of its own:
// Tab goes to the controls in it, and the area follows them; a stop on the area itself would have
// nothing for a screen reader to say.
QScrollArea* scrollArea(QWidget* parent = nullptr);
// A card that acts as a button (a tappable statistic, a menu row, a choice): lay its content out in
// its QVBoxLayout; the accessible name says what it is and shows, since its labels are only drawn.
QPushButton* cardButton(const QString& accessibleName, const QString& key = {}, QWidget* parent = nullptr);
// A label inside a cardButton that lets the clicks through to the button.
QLabel* cardLabel(const QString& text, Role role = Role::body, QWidget* parent = nullptr);

// Makes a screen reader's "Toggle" and "Press" on every push button, tool button, check box and radio
// button a click, so they run the code a click runs. The click comes on the next turn of the event
// loop, as Qt's animateClick does: the reader's call returns at once, whatever the click opens or
// closes. A scroll area answers a reader's question for a child it no longer has (a scroll bar that
// hid since the reader counted) with nothing. Installed once by the window and the theme, before the
// first control is asked for its interface.
void installAccessibleActions();
// What a screen reader is told of an event, as installAccessibleActions() hands it on: the event
// itself, a `replacement` (a password field's characters told as its echo characters, a tab bar's focus
// told as its current tab's, a value the keys choose on a focused choice told as its text), or nothing (a
// caret moving in a field without the focus, which Orca took for the focus moving there, silently; a tab
// bar's focus under a click, told once the click has chosen its tab; a row of a closed choice's hidden list
// taking the focus).
QAccessibleEvent* readerEventFor(QAccessibleEvent* event, std::unique_ptr<QAccessibleEvent>& replacement);
// Hands `event` on to the screen reader as readerEventFor() says: installAccessibleActions() installs it
// for Qt's events, and the kit tells through it what Qt does not (a tab bar's focus under a click).
void tellReader(QAccessibleEvent* event);
// Where tellReader() hands what it tells, in place of the platform's reader (nullptr); returns the one
// before. Tests listen there: the platform they run on has no reader.
QAccessible::UpdateHandler handReaderEventsTo(QAccessible::UpdateHandler handler);
// What a learner must hear without the focus moving (a new study card, a refusal) is told through a
// notification, which a screen reader speaks as it shows: a change of the focused control's name or
// description is not heard with Qt 6.4's AT-SPI bridge and Orca. announcer makes a hidden notification
// of a single pixel in its parent, and announce tells a text through it once the parent shows (shown for
// the moment it is told, so that a page shown again does not repeat it).
QWidget* announcer(QWidget* parent);
void announce(QWidget* announcer, const QString& text);

// A menu over `owner`, shown with QMenu::popup and never with exec: a nested event loop inside a click
// (which a screen reader's press may be) would hold the menu on a stack while the owner's screen closes
// under it. The menu belongs to `owner` (it goes with the screen) and deletes itself once it hides; an
// item pressed by a screen reader closes it as a click does. Add its items with menuItem.
QMenu* popupMenu(QWidget* owner, const QString& key = {});
// An item of a popupMenu; `run` runs on the next turn of the event loop, after the menu has closed,
// while `context` lives. A checked item (the current mode) is drawn ticked.
QAction* menuItem(QMenu* menu, const QString& text, QObject* context, std::function<void()> run,
                  bool checkable = false, bool checked = false);

// Makes Return and Enter press the button the keyboard has reached, as Space does: a push button, a
// compact button or an icon button anywhere (but an icon button of a screen marked by returnIsScreens),
// any button in a dialog; elsewhere in a dialog Return is its default's. Tab and Shift+Tab leave every
// multi-line field, which keeps Return for its new lines. Installed once by the window and the theme.
void installReturnPress();
// Keeps the control the keys are on in sight: whenever the focus comes to a control otherwise than by a
// click (Tab and Shift+Tab from wherever they come, the focus given back or handed on by the program,
// a screen reader), every scroll area that holds it scrolls just enough to show it whole, with a little
// room (its top where it is taller than the view). A click scrolls nothing: the page would move under
// the pointer. Installed once by the window and the theme.
void installFocusInView();
// Marks a screen that gives Return a meaning of its own from anywhere on it (the word player's Return
// opens and closes its settings panel): Return on its icon buttons is left to the screen.
void returnIsScreens(QWidget* screen);

// A button a list's delegate draws in a row (the word rows' "掌握"): what a screen reader names and
// presses. `rect` is where it is drawn, in the view's viewport.
struct RowAction {
    QString name;
    QRect rect;
    std::function<void()> run;
};
// What a screen reader reaches in the rows of a list its delegate draws: each row is an item named by
// its Qt::AccessibleTextRole (else its text), whose Press (Toggle where the row holds a check state)
// runs `activate` as a click on the row does, and whose children are the buttons `actionsOf` gives and
// the widget the view shows in the row (an editor).
struct RowAccess {
    std::function<void(int row)> activate;
    std::function<QList<RowAction>(int row)> actionsOf;
};
// Call before the view is first shown: the view's interface is built once.
void makeRowsAccessible(QAbstractItemView* view, RowAccess access);

// Marks a screen's own back control, pressed by the desktop's back (Esc, Alt+Left, the mouse's back
// button); a button named "返回" counts as one without the mark.
void markAsBack(QAbstractButton* button);
// Marks a screen's refresh control, pressed by F5 while it is shown.
void markAsRefresh(QAbstractButton* button);
// A circular arrow in the given colour: the icon of refresh controls.
QIcon refreshIcon(const QColor& color, int size = 20);
// A title bar's refresh control ("刷新"), marked for F5: a screen that shows the back end's data has
// one, so that what changed there since it loaded can be brought in.
QToolButton* appBarRefreshButton(const QString& key, QWidget* parent = nullptr);

// The widest a page's content grows on a wide window: a readable column, centred.
constexpr int defaultColumnWidth = 720;
// Keeps the page's content in a centred column of the given width (the default for 0) however wide the
// window grows; its title bars and tab bar (markSpanning) still span the window. The router does this
// for every page it shows.
void keepInColumn(QWidget* page, int width = 0);
int columnWidth(const QWidget* page);
// Marks a part of a page that spans the window's width: a title bar, a tab bar, a picture band.
void markSpanning(QWidget* widget);

// A phone's long press on a desktop: the action runs with the place pressed when the left button has
// been held still for heldPressMs (the release that ends the hold clicks nothing) and, when
// rightClickToo, on a right-click or the menu key.
constexpr int heldPressMs = 500;
void onHeldPress(QWidget* target, std::function<void(QPoint)> action, bool rightClickToo = true);

// Draws a card's border in the brand colour (something live inside it) or back in the plain outline.
void setCardAccent(QFrame* card, bool accent);
// A control Tab reaches: enabled, taking the focus by Tab, not handing it to another, and shown (to
// `within`: a part not put in yet, a page under a hidden stack; to the screen without it).
bool tabReaches(const QWidget* w, const QWidget* within = nullptr);
// Tabs take the focus when one is clicked, as a button does. Left to Qt they take it by keys alone: a
// click on another tab hid the page holding the focus, and Qt passed the focus on through the window
// (选词书 sent it to 返回 on its way), each control told to a screen reader.
void focusOnClick(QTabBar* tabs);
// A row of buttons aligned to the right, as at the foot of a dialog.
QHBoxLayout* buttonRow();

// Modal questions that do not block the event loop: the coroutine resumes when the learner answers.
// confirm() is true for the confirming button; closing the dialog counts as cancelling.
QCoro::Task<bool> confirm(QWidget* parent, QString title, QString text,
                          QString confirmText = QStringLiteral("确定"),
                          QString cancelText = QStringLiteral("取消"), bool destructive = false);
// A message with one button that closes it (as does a click beside it, or Escape).
QCoro::Task<> alert(QWidget* parent, QString title, QString text,
                    QString buttonText = QStringLiteral("知道了"), QString key = {});
// Every dialog of the program (the kit's and those screens build) opens centred on its window, over a
// veil that dims the window, inside a frame: called by the theme and the window, it takes effect once.
// Return in a dialog presses its primary button (the primary variant) or nothing: no other button is
// ever its default, whatever Qt or a screen would make of it. When it closes, the focus goes back to
// the control that had it when it opened (returnFocus).
void installDialogChrome();

// Where the keyboard focus was in a part of the window before something covered it: the control and
// its element key, by which a control the screen has rebuilt meanwhile is found again in its page.
struct FocusMark {
    QPointer<QWidget> widget;
    QString key;
    QPointer<QWidget> page;
};
// The control that has the focus inside `scope`, else the one that had it last there; empty for none.
FocusMark markFocus(QWidget* scope);
// Gives the focus back to the marked control, or to the shown control of the same element key in its
// page when the screen rebuilt it, and keeps it there while the screen rebuilds that control again (a
// redraw after what a dialog saved), until the focus moves elsewhere. With `activate`, its window also
// becomes the active one when no window is (a closing dialog leaves none on some platforms).
void returnFocus(const FocusMark& mark, bool activate = false);
// A part of a screen about to be built anew (a redraw after a save or a sync): the control in it that
// holds its window's focus, for returnFocus to give the focus to that control's twin in the new part
// once it is built. Qt would move the focus to whatever comes next in the window (the bottom bar).
// Empty when the focus is elsewhere (a layer that holds it finds the twin itself when it goes).
FocusMark markFocusInPart(QWidget* part);
// A part of a screen that redraws once a load it has begun ends (the study plan shown again, 我 after a
// list it opened closed): the focus given back into it meanwhile (a page popped back to) waits for that
// redraw and goes once to where the redraw leaves it: the control if it stays, else its twin or what
// replacePart gives the focus in its stead. Given back at once, the control was told to a screen reader,
// then its redrawn twin again. Each awaitRedraw is ended by one redrawn, whatever the load drew; a key
// or a button pressed meanwhile gives the focus back at once, and so does a redraw that has not come
// within redrawAwaitedAtMostMs (a load that waits for the network, or failed): the learner is never
// left long with the focus nowhere.
inline constexpr int redrawAwaitedAtMostMs = 1500;
void awaitRedraw(QWidget* part);
void redrawn(QWidget* part);
// awaitRedraw for as long as it lives.
class RedrawAwaited {
public:
    explicit RedrawAwaited(QWidget* part);
    ~RedrawAwaited();
    RedrawAwaited(const RedrawAwaited&) = delete;
    RedrawAwaited& operator=(const RedrawAwaited&) = delete;

private:
    QPointer<QWidget> m_part;
};

// A part of a screen built anew (a redraw after a load) shows what the part it would replace shows: the
// same widgets in the same order with the same texts, names, states, sizes and fonts (a widget that
// paints what it shows tells it in its "welkoLook" property). The insides of the widget named `skip`
// are not compared (a list the screen fills later). The screen then keeps the part that shows, and
// nothing moves under the learner's focus.
bool sameLook(const QWidget* shown, QWidget* built, const QString& skip = {});
// A part about to go (a page left, content redrawn) lets go of the focus it holds, for nobody: hidden or
// taken away with the focus, Qt passes it on through the part's next controls and the next part's
// first one, each told to a screen reader before whatever places the focus where it belongs.
void dropFocusIn(QWidget* part);
// Puts `built` in the place of `shown` in its holder's layout, and in Tab's order, and deletes `shown`
// later. The control with the focus in `shown` hands it straight to its twin of the same element key in
// `built`, so that a screen reader hears that control once; Qt would pass the focus on through the
// window (the bottom bar) while the part goes. Without a twin, the control in its place takes it (a book
// card deleted: the next card's), else the control before the part.
void replacePart(QWidget* shown, QWidget* built);
// Tab reaches the controls of `part`, in the order they were made, right after `after`: a widget made
// later than its neighbours joins the end of its window's focus chain (a new study card's question and
// choices came after its answer buttons). Hidden controls are chained too, and Tab passes over them.
void chainAfter(QWidget* after, QWidget* part);
// A screen's content built anew in place of `shown`: kept when it looks the same (sameLook, `skip` as
// there), else replaced where it changed: part by part (the widgets of its layout) when both are made
// of the same parts, whole otherwise. Deletes what is not used; answers the content that shows.
QWidget* redrawParts(QWidget* shown, QWidget* built, const QString& skip = {});

// A layer over a window that holds the keyboard while it shows (the loading overlay): holdFocus gives it
// the focus and keeps where the focus was; whatever returns the focus meanwhile (a dialog that closes,
// a page popped back to) leaves its control there instead of taking the keys from the layer. letGoFocus,
// before the layer hides, gives the focus to that control (found again by its element key when the
// screen rebuilt it; the first control of its page when it is gone), or to nobody when nobody had it.
void holdFocus(QWidget* layer);
void letGoFocus(QWidget* layer);
// Whether the widget is such a layer (it takes the keys for a while and gives them back).
bool isFocusLayer(const QWidget* widget);

// Opens a dialog a screen has built (window-modal, not blocking the event loop) and resumes with its
// result; a dialog destroyed unanswered gives QDialog::Rejected.
QCoro::Task<int> dialogResult(QDialog* dialog);
// A single line of input; none when cancelled. With `problem`, "确定" answers only a text it finds
// nothing wrong with (an empty answer): otherwise the dialog stays open with the text, and the
// problem takes the caption's place (and the field's name, which a screen reader reads).
QCoro::Task<std::optional<QString>> prompt(QWidget* parent, QString title, QString labelText,
                                           QString initial = {}, QString placeholder = {},
                                           std::function<QString(const QString&)> problem = {});

// Roles of the two-line rows the kit's delegate draws.
enum ItemRole {
    subtitleRole = Qt::UserRole + 100, // second line (meaning, date, count)
    trailingRole,                      // short text on the right (a number, a state)
    accentRole,                        // a QColor for the left accent bar; none for no bar
};

// Draws list rows as a title over a muted subtitle, with an optional trailing text and accent bar.
// Painting only what is visible keeps long lists (thousands of rows) smooth.
class TwoLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kit
