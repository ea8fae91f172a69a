#!/usr/bin/python3
"""A clipboard manager as desktops run one, for tests: it owns the
CLIPBOARD_MANAGER selection, and when a program that ends asks it to save
the clipboard (a SAVE_TARGETS conversion), it copies the text and serves the
clipboard itself from then on.

    clipboard_manager.py <ready-file>

Writes <ready-file> once it owns CLIPBOARD_MANAGER, and a line "saved <n>"
to standard output for each clipboard it took over. Runs until killed.
"""
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event

d = display.Display()
win = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
atom = {name: d.intern_atom(name) for name in
        ("CLIPBOARD_MANAGER", "SAVE_TARGETS", "CLIPBOARD", "UTF8_STRING", "TARGETS", "QUORVIK_SAVED")}
win.set_selection_owner(atom["CLIPBOARD_MANAGER"], X.CurrentTime)
d.sync()
if d.get_selection_owner(atom["CLIPBOARD_MANAGER"]) != win:
    sys.exit("cannot own CLIPBOARD_MANAGER")
open(sys.argv[1], "w").close()

saved = None


def notify(request, prop):
    request.requestor.send_event(event.SelectionNotify(
        time=request.time, requestor=request.requestor, selection=request.selection,
        target=request.target, property=prop))
    d.flush()


def fetch_text(time):
    """The clipboard's text as its owner gives it, or None."""
    win.convert_selection(atom["CLIPBOARD"], atom["UTF8_STRING"], atom["QUORVIK_SAVED"], time)
    d.flush()
    while True:
        e = d.next_event()
        if e.type == X.SelectionNotify and e.selection == atom["CLIPBOARD"]:
            if e.property == X.NONE:
                return None
            prop = win.get_full_property(atom["QUORVIK_SAVED"], X.AnyPropertyType)
            return prop.value if prop else None
        if e.type == X.SelectionRequest:
            notify(e, X.NONE)  # nothing to give while fetching


while True:
    e = d.next_event()
    if e.type != X.SelectionRequest:
        continue
    if e.selection == atom["CLIPBOARD_MANAGER"] and e.target == atom["SAVE_TARGETS"]:
        text = fetch_text(e.time)
        if text is not None:
            saved = text if isinstance(text, bytes) else bytes(text)
            win.set_selection_owner(atom["CLIPBOARD"], X.CurrentTime)
            print("saved", len(saved), flush=True)
        if e.property != X.NONE:
            e.requestor.change_property(e.property, Xatom.ATOM, 32, [])
        notify(e, e.property if text is not None else X.NONE)
    elif e.selection == atom["CLIPBOARD"] and saved is not None:
        if e.target == atom["TARGETS"]:
            e.requestor.change_property(e.property, Xatom.ATOM, 32, [atom["TARGETS"], atom["UTF8_STRING"]])
        elif e.target in (atom["UTF8_STRING"], Xatom.STRING):
            e.requestor.change_property(e.property, e.target, 8, saved)
        else:
            notify(e, X.NONE)
            continue
        notify(e, e.property)
    else:
        notify(e, X.NONE)
