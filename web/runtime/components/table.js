// Data table as a plain <table>: a header row with the column names and one
// row per data row, all rows at once. A numeric column with a format shows
// numbers through d3-format (window.d3); every other value shows as text.
// A text longer than the display rule allows (display_text.js) shows cut; the
// table's `data` keeps the whole text. (A title attribute holding it would
// become the cell's accessible description: megabytes handed to a screen
// reader.) Cells carry data-column (the column id) and rows data-row (the row
// index).
import { shownText } from '../display_text.js';

function columnFormatter(column) {
  const format = column.format;
  if (column.type !== 'numeric' || !format || !format.specifier) return null;
  const number = d3.formatLocale({
    decimal: '.',
    thousands: '',
    grouping: [3],
    currency: (format.locale && format.locale.symbol) || ['$', ''],
  }).format(format.specifier);
  const nully = format.nully ?? '';
  return (value) => {
    if (value === null || value === undefined || value === '') return nully;
    return typeof value === 'number' ? number(value) : String(value);
  };
}

function plainText(value) {
  return value === null || value === undefined ? '' : String(value);
}

function rowMatches(condition, index) {
  const wanted = condition && condition.row_index;
  if (wanted === 'odd') return index % 2 === 1;
  if (wanted === 'even') return index % 2 === 0;
  return wanted === index;
}

export function create(element, context) {
  const props = element.props || {};
  const columns = props.columns || [];
  const formatters = columns.map((column) => columnFormatter(column) || plainText);
  const conditional = props.style_data_conditional || [];

  const node = document.createElement('div');
  node.className = 'web-table';
  if (props.style_table) context.applyStyle(node, props.style_table);

  const table = document.createElement('table');
  const thead = document.createElement('thead');
  const tbody = document.createElement('tbody');
  table.append(thead, tbody);
  node.append(table);

  function styledCell(tag, ...styles) {
    const cell = document.createElement(tag);
    for (const style of styles) if (style) context.applyStyle(cell, style);
    return cell;
  }

  const headerRow = document.createElement('tr');
  const headerCell = styledCell('th', props.style_cell, props.style_header);
  for (const column of columns) {
    const cell = headerCell.cloneNode(false);
    cell.dataset.column = column.id;
    cell.textContent = column.name ?? column.id;
    headerRow.append(cell);
  }
  thead.append(headerRow);

  // One styled template cell per set of matching conditional styles, cloned for every cell.
  const dataCells = new Map();
  function dataCell(index) {
    const matching = [];
    conditional.forEach((rule, r) => { if (rowMatches(rule.if, index)) matching.push(r); });
    const key = matching.join(',');
    if (!dataCells.has(key)) {
      const styles = matching.map((r) => { const { if: _, ...style } = conditional[r]; return style; });
      dataCells.set(key, styledCell('td', props.style_cell, ...styles));
    }
    return dataCells.get(key);
  }

  let data = props.data || [];
  function renderBody() {
    const fragment = document.createDocumentFragment();
    data.forEach((row, index) => {
      const tr = document.createElement('tr');
      tr.dataset.row = String(index);
      const template = dataCell(index);
      columns.forEach((column, c) => {
        const cell = template.cloneNode(false);
        cell.dataset.column = column.id;
        if (column.type === 'numeric') cell.classList.add('web-numeric');
        cell.textContent = shownText(formatters[c](row ? row[column.id] : null));
        tr.append(cell);
      });
      fragment.append(tr);
    });
    tbody.replaceChildren(fragment);
  }
  renderBody();

  return {
    node,
    get(name) {
      return name === 'data' ? data : props[name];
    },
    set(name, value) {
      if (name !== 'data') throw new Error(`table cannot set ${name}`);
      data = Array.isArray(value) ? value : [];
      renderBody();
    },
  };
}
