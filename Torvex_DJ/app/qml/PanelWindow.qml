import QtQuick
import QtQuick.Controls
import TorvexDJ.Shell
import TorvexDJ.Library
import TorvexDJ.Perform
import TorvexDJ.Settings
import TorvexDJ.Assistants
import TorvexDJ

// A single window (settings, about, shortcuts, the pop-out panels) on the
// palette's background. The pop-outs and the about window hold their views;
// a window whose view comes later shows a box labelled with its name.
//
// A view with a minimum size keeps the window from getting smaller; with
// `fitsContent` the window takes its view's size and keeps it.
Window {
    id: panelWindow
    property string viewName
    property bool fitsContent: false
    color: Theme.bg
    // Qt's controls (pickers, buttons, switches, scroll bars, tooltips) in
    // the palette's colours, as in the main window; Qt's own palette is light.
    // A role set on the palette itself is set for every colour group, the
    // disabled one too, and a disabled control would look enabled: the
    // texts are set per group, dimmed where disabled. (Set per group rather
    // than overridden after: a theme change would run the bindings again in
    // an order of Qt's, and the colour for every group could come last.)
    palette.window: Theme.panel
    palette.active.windowText: Theme.text
    palette.inactive.windowText: Theme.text
    palette.disabled.windowText: Theme.textDim
    palette.button: Theme.panelHi
    palette.active.buttonText: Theme.text
    palette.inactive.buttonText: Theme.text
    palette.disabled.buttonText: Theme.textDim
    palette.base: Theme.panel
    palette.alternateBase: Theme.panelHi
    palette.active.text: Theme.text
    palette.inactive.text: Theme.text
    palette.disabled.text: Theme.textDim
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    palette.mid: Theme.stroke
    palette.dark: Theme.stroke
    palette.light: Theme.panelHi
    palette.midlight: Theme.panelHi
    palette.shadow: "black"
    palette.toolTipBase: Theme.panelHi
    palette.toolTipText: Theme.text
    palette.placeholderText: Theme.textDim

    // Escape closes the settings window and the shortcuts sheet; an open
    // picker or dialog inside takes the key first and closes itself.
    readonly property bool closesOnEscape: viewName === "SettingsRootView" || viewName === "ShortcutsView"
    Shortcut {
        sequences: ["Escape"]
        enabled: panelWindow.closesOnEscape
        context: Qt.WindowShortcut
        onActivated: panelWindow.close()
    }

    readonly property var views: ({
        "AboutView": aboutView,
        "SettingsRootView": settingsView,
        "ShortcutsView": shortcutsView,
        "DeckPopoutView A": deckAView,
        "DeckPopoutView B": deckBView,
        "MixerPopoutView": mixerView,
        "SamplerPopoutView": samplerView,
        "LibraryPopoutView": libraryView,
        "CopilotPopoutView": copilotView
    })
    readonly property var viewComponent: views[viewName] === undefined ? null : views[viewName]
    readonly property Item view: loader.item as Item

    minimumWidth: declaredMinimum("minimumWidth")
    minimumHeight: declaredMinimum("minimumHeight")

    // The view's own minimum size (a property it declares); none: 0.
    function declaredMinimum(name) {
        return view && view[name] !== undefined ? view[name] : 0
    }

    Binding {
        when: panelWindow.fitsContent && panelWindow.view !== null
        panelWindow.width: panelWindow.view ? panelWindow.view.implicitWidth : 0
        panelWindow.height: panelWindow.view ? panelWindow.view.implicitHeight : 0
        panelWindow.minimumWidth: panelWindow.view ? panelWindow.view.implicitWidth : 0
        panelWindow.minimumHeight: panelWindow.view ? panelWindow.view.implicitHeight : 0
        panelWindow.maximumWidth: panelWindow.view ? panelWindow.view.implicitWidth : 0
        panelWindow.maximumHeight: panelWindow.view ? panelWindow.view.implicitHeight : 0
    }

    // The settings window follows the selected tab's height; the shortcuts
    // sheet opens at its own size.
    readonly property bool sizedByView: viewName === "SettingsRootView" || viewName === "ShortcutsView"
    onViewChanged: {
        if (sizedByView && view) {
            width = view.implicitWidth
            height = view.implicitHeight
        }
    }
    Connections {
        target: panelWindow.viewName === "SettingsRootView" ? panelWindow.view : null
        function onImplicitHeightChanged() { panelWindow.height = panelWindow.view.implicitHeight }
    }

    PanelBox {
        objectName: "window.content"
        visible: panelWindow.viewComponent === null
        anchors.fill: parent
        anchors.margins: 12
        name: panelWindow.viewName
    }
    Loader {
        id: loader
        active: panelWindow.viewComponent !== null
        anchors.fill: parent
        sourceComponent: panelWindow.viewComponent
    }

    Component { id: aboutView; AboutView {} }
    Component { id: deckAView; DeckPopoutView { side: "a" } }
    Component { id: deckBView; DeckPopoutView { side: "b" } }
    Component { id: mixerView; MixerPopoutView {} }
    Component { id: samplerView; SamplerPopoutView {} }
    Component { id: libraryView; LibraryPopoutView {} }
    Component { id: copilotView; CopilotPopoutView {} }
    Component {
        id: settingsView
        SettingsRootView {
            voicePage: Component { VoiceSettingsTab {} }
            copilotPage: Component { CopilotSettingsPage {} }
        }
    }
    Component { id: shortcutsView; ShortcutsView {} }
}
