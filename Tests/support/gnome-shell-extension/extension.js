// The window list and the focus of the compositor, for the end-to-end tests: GNOME Shell gives
// its own interface (org.gnome.Shell.Introspect) only to its portal backends. Loaded into the
// tests' private session alone (Tests/support/with-services.sh, service "gnome"). It also closes
// the overview the shell opens at its start, once the start is complete: closed from outside
// while the start still runs, the shell could stay in a mode where no shortcut works.
import Gio from 'gi://Gio';
import Meta from 'gi://Meta';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const INTERFACE = `<node><interface name="org.voxtell.TestShell">
  <!-- id, title, "wayland" or "x11", has the focus, process id -->
  <method name="Windows"><arg type="a(tssbi)" direction="out"/></method>
  <method name="Activate"><arg type="t" direction="in"/><arg type="b" direction="out"/></method>
  <!-- "overview false actionMode 1 modalCount 0" once the desktop is ready for a user: the
       overview closed, the shell's mode the normal one (keybindings work), no modal grab -->
  <method name="State"><arg type="s" direction="out"/></method>
</interface></node>`;

export default class TestShellExtension extends Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, '/org/voxtell/TestShell');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.voxtell.TestShell',
            Gio.BusNameOwnerFlags.NONE, null, null);
        if (Main.layoutManager._startingUp) {
            this._startup = Main.layoutManager.connect('startup-complete', () => {
                Main.layoutManager.disconnect(this._startup);
                Main.overview.hide();
            });
        } else {
            Main.overview.hide();
        }
    }

    disable() {
        if (this._startup && Main.layoutManager._startingUp)
            Main.layoutManager.disconnect(this._startup);
        Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._object = null;
    }

    _windows() {
        return global.display.list_all_windows().filter(w => !w.is_override_redirect() &&
            w.get_window_type() === Meta.WindowType.NORMAL);
    }

    Windows() {
        const focus = global.display.get_focus_window();
        return this._windows().map(w => [w.get_id(), w.get_title() ?? '',
            w.get_client_type() === Meta.WindowClientType.X11 ? 'x11' : 'wayland', w === focus, w.get_pid()]);
    }

    State() {
        return `overview ${Main.overview.visible} actionMode ${Main.actionMode} modalCount ${Main.modalCount}`;
    }

    Activate(id) {
        const window = this._windows().find(w => w.get_id() === id);
        if (!window)
            return false;
        Main.activateWindow(window);
        return true;
    }
}
