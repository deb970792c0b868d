// Modal message and question dialogs in place of the browser's alert() and confirm(), which the desktop web
// view does not show. Texts are set as plain text, never as markup, so server messages can be shown as they are.
//
//   await alertDialog('Rezerves kopija izveidota.');
//   if (await confirmDialog('Dzēst šo darba lapu?', { confirmLabel: 'Dzēst', danger: true })) …
//   const reason = await promptDialog('Kāpēc atverat labošanai?', { label: 'Iemesls' });   // null when cancelled

// `input`, when given, adds one text field ({ label, value, accept(text) → bool }); the confirming button (value
// 'confirm') stays disabled until `accept` agrees, and Enter in the field confirms.
function openDialog({ title, message, buttons, input }) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    dialog.className = 'office-dialog';
    const body = document.createElement('div');
    body.className = 'office-dialog-body';
    const heading = document.createElement('h2');
    heading.className = 'office-dialog-title';
    heading.id = `office-dialog-${Date.now()}`;
    heading.textContent = title;
    const text = document.createElement('p');
    text.className = 'office-dialog-message';
    text.textContent = message;
    body.append(heading, text);
    dialog.setAttribute('aria-labelledby', heading.id);
    let field = null;
    if (input) {
      const label = document.createElement('label');
      label.className = 'office-field office-dialog-field';
      const caption = document.createElement('span');
      caption.className = 'office-field-label';
      caption.textContent = input.label;
      field = document.createElement('input');
      field.type = 'text';
      field.className = 'office-input';
      field.value = input.value ?? '';
      field.autocomplete = 'off';
      label.append(caption, field);
      body.append(label);
    }

    const actions = document.createElement('form');
    actions.method = 'dialog';
    actions.className = 'office-dialog-actions';
    let focus = null;
    for (const spec of buttons) {
      const button = document.createElement('button');
      button.className = `pf-button ${spec.className ?? ''}`.trim();
      button.value = spec.value;
      button.textContent = spec.label;
      actions.append(button);
      if (spec.focus) focus = button;
    }
    dialog.append(body, actions);
    if (field) {
      const confirm = actions.querySelector('button[value="confirm"]');
      const accepted = () => (input.accept ? input.accept(field.value) : true);
      const update = () => { confirm.disabled = !accepted(); };
      field.addEventListener('input', update);
      field.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        if (accepted()) dialog.close('confirm');
      });
      update();
      focus = field;
    }

    // Escape closes with an empty return value, which counts as the cancelling answer.
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(field ? { answer: dialog.returnValue, value: field.value } : dialog.returnValue);
    });
    document.body.append(dialog);
    dialog.showModal();
    focus?.focus();
  });
}

export async function alertDialog(message, { title = 'Paziņojums', okLabel = 'Labi' } = {}) {
  await openDialog({ title, message, buttons: [{ value: 'ok', label: okLabel, className: 'pf-button-primary', focus: true }] });
}

// Resolves true only when the user presses the confirming button.
export async function confirmDialog(message, { title = 'Apstiprinājums', confirmLabel = 'Apstiprināt',
  cancelLabel = 'Atcelt', danger = false } = {}) {
  const answer = await openDialog({
    title,
    message,
    buttons: [
      { value: 'cancel', label: cancelLabel, focus: danger },
      { value: 'confirm', label: confirmLabel, className: danger ? 'pf-button-danger' : 'pf-button-primary', focus: !danger },
    ],
  });
  return answer === 'confirm';
}

// Asks for one line of text; resolves with the text, or null when cancelled. `accept(text)` decides when the
// confirming button is enabled (for example a typed worksheet ID that must match).
export async function promptDialog(message, { title = 'Apstiprinājums', label = '', value = '', accept,
  confirmLabel = 'Apstiprināt', cancelLabel = 'Atcelt', danger = false } = {}) {
  const { answer, value: text } = await openDialog({
    title,
    message,
    input: { label, value, accept },
    buttons: [
      { value: 'cancel', label: cancelLabel },
      { value: 'confirm', label: confirmLabel, className: danger ? 'pf-button-danger' : 'pf-button-primary' },
    ],
  });
  return answer === 'confirm' ? text : null;
}

// Asks a question with several answers; resolves with the chosen answer's value, or 'cancel' when the dialog is
// closed with Escape. `choices`: [{ value, label, primary, danger }]; the first one marked `primary` takes focus.
export async function choiceDialog(message, { title = 'Apstiprinājums', choices }) {
  const answer = await openDialog({
    title,
    message,
    buttons: choices.map((choice) => ({
      value: choice.value,
      label: choice.label,
      className: choice.danger ? 'pf-button-danger' : choice.primary ? 'pf-button-primary' : '',
      focus: Boolean(choice.primary),
    })),
  });
  return answer || 'cancel';
}

// Shows a failure (an Error from the API wrapper or any other) with its message.
export function errorDialog(error, { title = 'Kļūda' } = {}) {
  return alertDialog(error?.message || String(error), { title });
}
