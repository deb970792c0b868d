// Small DOM builders shared by every area of the UI: elements, buttons, download links, tables and fact lists. Text
// always goes in as textContent, never as HTML.

// <tag class="className">text</tag>; children (nodes or texts) are appended after the text.
export function element(tag, className, text, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  if (children.length) node.append(...children);
  return node;
}

// A link shown as a button that downloads what `target()` names at the moment of the click (the filters then on
// screen). In the desktop window the download asks where to save it, as every download there does.
export function downloadLink(label, target, className = 'pf-button') {
  const node = element('a', className, label);
  node.href = target();
  node.setAttribute('download', '');
  node.addEventListener('click', () => { node.href = target(); });
  return node;
}

// A button that runs `onClick`; while the returned promise of an async handler is pending, it is disabled so a
// double click cannot send the same request twice. `busy`, when given, is the label it shows meanwhile (for work
// that takes seconds, such as making PDFs), with aria-busy set.
export function button(label, onClick, className = 'pf-button', { busy } = {}) {
  const node = element('button', className, label);
  node.type = 'button';
  node.addEventListener('click', async (event) => {
    if (node.disabled) return;
    node.disabled = true;
    if (busy) {
      node.textContent = busy;
      node.setAttribute('aria-busy', 'true');
    }
    try {
      await onClick(event);
    } finally {
      node.disabled = false;
      if (busy) {
        node.textContent = label;
        node.removeAttribute('aria-busy');
      }
    }
  });
  return node;
}

// <table class="office-table …">: a header row of `headers` over one body row per entry of `rows`, each a ready
// <tr> or a list of cells (a node, or a text; null and undefined show as empty). The columns listed in `numeric`
// hold figures: their header cells, and the cells of rows given as lists, carry the class "num".
export function table(headers, rows, { className = '', numeric = [] } = {}) {
  const node = element('table', className ? `office-table ${className}` : 'office-table');
  const head = element('tr');
  headers.forEach((title, i) => head.append(element('th', numeric.includes(i) ? 'num' : '', title)));
  node.append(element('thead', '', null, head));
  const body = element('tbody');
  for (const row of rows) {
    if (row instanceof Node) {
      body.append(row);
      continue;
    }
    const tr = element('tr');
    row.forEach((cell, i) => {
      const cellClass = numeric.includes(i) ? 'num' : '';
      tr.append(cell instanceof Node ? element('td', cellClass, null, cell) : element('td', cellClass, cell ?? ''));
    });
    body.append(tr);
  }
  node.append(body);
  return node;
}

// <dl class="detail-facts …"> of [label, value] pairs; a missing value shows as empty.
export function facts(pairs, className = '') {
  const list = element('dl', className ? `detail-facts ${className}` : 'detail-facts');
  for (const [label, value] of pairs) list.append(element('dt', '', label), element('dd', '', value ?? ''));
  return list;
}
