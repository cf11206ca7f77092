#!/usr/bin/env python3
"""Another application of the desktop tests, as a native Wayland GTK 4 window: a text field that
the test drives with one-line commands on standard input, answered with one percent-encoded line
each (the protocol of Tests/platform/TargetWindow.cpp):

  focus field     give the field the focus and ask for the window's activation
  active          "yes" while the window has the keyboard focus, else "no"
  text            the field's text
  clear           empty the field
  set-field TEXT  the field's text, caret at the end
  set-clipboard   put three formats on the clipboard (as the X11 target does); with a TEXT
                  after it, that text alone (text/plain;charset=utf-8)
  clipboard       the clipboard's formats and data: "format=HEX;…" for the three formats
  clipboard-types the formats the clipboard offers, space-separated
  title           the window's title
  keys            every key the window got, in order: "+KEYVAL" pressed, "-KEYVAL" released, each
                  key value (an X keysym) in hexadecimal ("+0xff0d": Return pressed)

It announces "ready PID 0" once the window is mapped (0: a Wayland window has no X11 id); a
desktop may show it without giving it the focus ("active" tells). It runs as a Wayland client (GDK_BACKEND=wayland), or through Xwayland with --x11;
--title gives the window's title.
"""
import os
import sys
import urllib.parse

os.environ["GDK_BACKEND"] = "x11" if "--x11" in sys.argv else "wayland"

import gi  # noqa: E402

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

FORMATS = ["text/plain;charset=utf-8", "text/html", "application/x-voxtell-test"]
OLD_TEXT = "старый буфер"


def reply(line):
    sys.stdout.write(urllib.parse.quote(line, safe=" ,:;/()<>=") + "\n")
    sys.stdout.flush()


class Target:
    def __init__(self, app, title):
        self.app = app
        self.window = Gtk.ApplicationWindow(application=app, title=title)
        self.window.set_default_size(400, 300)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        box.append(Gtk.Label(label="Заголовок проекта Kubernetes"))
        self.field = Gtk.Entry()
        self.field.update_property([Gtk.AccessibleProperty.LABEL], ["Поле ввода"])
        box.append(self.field)
        self.window.set_child(box)
        # Every key, before the field or a shortcut takes it.
        self.keys = []
        keys = Gtk.EventControllerKey()
        keys.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)
        keys.connect("key-pressed", lambda _c, keyval, _code, _state: self.note_key("+", keyval))
        keys.connect("key-released", lambda _c, keyval, _code, _state: self.note_key("-", keyval))
        self.window.add_controller(keys)
        self.window.connect("map", lambda *_: reply(f"ready {os.getpid()} 0"))
        self.window.present()
        self.field.grab_focus()
        channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
        channel.set_encoding(None)
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, self.on_input)

    def note_key(self, sign, keyval):
        self.keys.append(sign + hex(keyval))
        return False

    def clipboard(self):
        return self.window.get_display().get_clipboard()

    def on_input(self, channel, condition):
        raw = sys.stdin.buffer.readline()
        if not raw:
            self.app.quit()
            return False
        line = urllib.parse.unquote(raw.decode().rstrip("\n"))
        command, _, arg = line.partition(" ")
        if command == "focus":
            self.window.present()
            self.field.grab_focus()
            reply("ok")
        elif command == "active":
            reply("yes" if self.window.is_active() else "no")
        elif command == "text":
            reply(self.field.get_text())
        elif command == "clear":
            self.field.set_text("")
            reply("ok")
        elif command == "set-field":
            self.field.set_text(arg)
            self.field.set_position(-1)
            reply("ok")
        elif command == "set-clipboard" and arg:
            self.clipboard().set_content(
                Gdk.ContentProvider.new_for_bytes("text/plain;charset=utf-8", GLib.Bytes.new(arg.encode())))
            reply("ok")
        elif command == "set-clipboard":
            provider = Gdk.ContentProvider.new_union([
                Gdk.ContentProvider.new_for_bytes("text/plain;charset=utf-8", GLib.Bytes.new(OLD_TEXT.encode())),
                Gdk.ContentProvider.new_for_bytes("text/html", GLib.Bytes.new(f"<i>{OLD_TEXT}</i>".encode())),
                Gdk.ContentProvider.new_for_bytes("application/x-voxtell-test", GLib.Bytes.new(b"\x01\x02\x03")),
            ])
            self.clipboard().set_content(provider)
            reply("ok")
        elif command == "clipboard":
            self.read_formats(list(FORMATS), [])
        elif command == "clipboard-types":
            reply(" ".join(self.clipboard().get_formats().get_mime_types() or []))
        elif command == "title":
            reply(self.window.get_title() or "")
        elif command == "keys":
            reply(" ".join(self.keys))
        else:
            reply("unknown")
        return True

    # Reads each format in turn (the clipboard answers asynchronously), then replies.
    def read_formats(self, left, parts):
        if not left:
            reply(";".join(parts))
            return
        mime = left.pop(0)
        name = "text/plain" if mime.startswith("text/plain") else mime

        # The data is read asynchronously too: the clipboard this window owns is written by
        # this same main loop.
        def done(clipboard, result):
            try:
                stream, _ = clipboard.read_finish(result)
            except GLib.Error:
                parts.append(f"{name}=")
                self.read_formats(left, parts)
                return
            sink = Gio.MemoryOutputStream.new_resizable()

            def spliced(sink, result):
                try:
                    sink.splice_finish(result)
                    data = sink.steal_as_bytes().get_data()
                except GLib.Error:
                    data = b""
                parts.append(f"{name}={data.hex()}")
                self.read_formats(left, parts)

            sink.splice_async(stream, Gio.OutputStreamSpliceFlags.CLOSE_SOURCE | Gio.OutputStreamSpliceFlags.CLOSE_TARGET,
                              GLib.PRIORITY_DEFAULT, None, spliced)

        self.clipboard().read_async([mime], GLib.PRIORITY_DEFAULT, None, done)


def main():
    title = "Цель Wayland"
    if "--title" in sys.argv:
        title = sys.argv[sys.argv.index("--title") + 1]
    app = Gtk.Application(application_id="org.voxtell.TestTarget", flags=Gio.ApplicationFlags.NON_UNIQUE)
    app.connect("activate", lambda a: setattr(a, "target", Target(a, title)))
    app.run([sys.argv[0]])


if __name__ == "__main__":
    main()
