"""A minimal clipboard manager for the tests: it owns CLIPBOARD_MANAGER, and when
a program that owns the clipboard asks it to save the clipboard's targets (as a
program does when it exits), it takes the clipboard's text and keeps serving it.
Prints "ready" once it owns the manager selection."""
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event


def main():
    d = display.Display()
    atom = d.intern_atom
    manager, save, clipboard = atom('CLIPBOARD_MANAGER'), atom('SAVE_TARGETS'), atom('CLIPBOARD')
    utf8, targets, kept = atom('UTF8_STRING'), atom('TARGETS'), atom('KEPT_TEXT')
    w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    w.set_selection_owner(manager, X.CurrentTime)
    d.flush()
    print('ready', flush=True)
    text, asking = None, None

    def answer(request, prop):
        reply = event.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                      target=request.target, property=prop)
        request.requestor.send_event(reply)
        d.flush()

    while True:
        e = d.next_event()
        if e.type == X.SelectionRequest and e.selection == manager and e.target == save:
            asking = e
            w.convert_selection(clipboard, utf8, kept, X.CurrentTime)
            d.flush()
        elif e.type == X.SelectionNotify and asking is not None:
            if e.property != X.NONE:
                value = w.get_full_property(kept, X.AnyPropertyType)
                text = value.value if value else None
            if text is not None:
                w.set_selection_owner(clipboard, X.CurrentTime)
            answer(asking, asking.property)
            asking = None
        elif e.type == X.SelectionRequest and e.selection == clipboard and text is not None:
            if e.target == targets:
                e.requestor.change_property(e.property, Xatom.ATOM, 32, [targets, utf8])
            elif e.target in (utf8, Xatom.STRING):
                e.requestor.change_property(e.property, e.target, 8, text)
            else:
                answer(e, X.NONE)
                continue
            answer(e, e.property)
        elif e.type == X.SelectionRequest:
            answer(e, X.NONE)


if __name__ == '__main__':
    sys.exit(main())
