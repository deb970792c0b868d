// Unsaved corrections: the one place the page asks before they would be lost, whether the clerk opens another
// area or worksheet (the router asks through confirmLeave) or closes the page (the browser's own question).
//
//   const release = holdUnsaved(() => panel.isConnected && editorIsDirty());   // release() when redrawn

import { confirmDialog } from '../shared/office-dialog.js';

const holders = new Set();

export function holdUnsaved(isDirty) {
  holders.add(isDirty);
  return () => holders.delete(isDirty);
}

export function hasUnsaved() {
  for (const isDirty of holders) if (isDirty()) return true;
  return false;
}

// Resolves true when nothing is unsaved or the clerk chooses to leave without saving.
export async function confirmLeave() {
  if (!hasUnsaved()) return true;
  const leave = await confirmDialog('Darba lapā ir nesaglabāti labojumi. Ja aiziesiet, tie tiks zaudēti.', {
    title: 'Nesaglabāti labojumi',
    confirmLabel: 'Aiziet bez saglabāšanas',
    cancelLabel: 'Palikt lapā',
    danger: true,
  });
  if (leave) holders.clear();
  return leave;
}

window.addEventListener('beforeunload', (event) => {
  if (!hasUnsaved()) return;
  event.preventDefault();
  event.returnValue = '';
});
