.pragma library

// Takes over a record's text changed elsewhere into a field that has no binding to it: a field
// that already shows the text is left alone (its caret stays); otherwise the text is replaced
// and the caret stays where it can.
function takeOver(field, text) {
    if (field.text === text)
        return;
    const caret = field.cursorPosition;
    field.text = text;
    field.cursorPosition = Math.min(caret, text.length);
}
