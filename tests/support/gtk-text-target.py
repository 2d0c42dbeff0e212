#!/usr/bin/python3
# A GTK 3 window with a text view, as a native client of a GNOME session: it prints "ready" once shown,
# "active:1" / "active:0" as it gains and loses the focus, and "text:<all of its text>" at every change.
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title="Target")
window.set_default_size(400, 200)
view = Gtk.TextView()
window.add(view)
text = view.get_buffer()


def changed(buffer):
    start, end = buffer.get_bounds()
    print("text:" + buffer.get_text(start, end, True), flush=True)


text.connect("changed", changed)
window.connect("notify::is-active", lambda *_: print("active:%d" % window.is_active(), flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("ready", flush=True)
Gtk.main()
