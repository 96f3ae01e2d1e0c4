import { isSubmenu, type MenuEntry } from '../stores/contextMenu';

// A menu as text lines: "---" for a separator, "Text >" for a submenu followed by its items
// indented, "(Text)" for a disabled entry, "Text [mark]" for a marked one and "Text !" for a
// dangerous one.
export function menuLines(entries: MenuEntry[], indent = ''): string[] {
  return entries.flatMap((e) => {
    if (e === 'separator') return [`${indent}---`];
    let text = e.enabled === false ? `(${e.text})` : e.text;
    if (e.mark) text += ` [${e.mark}]`;
    if (e.danger) text += ' !';
    if (isSubmenu(e)) return [`${indent}${text} >`, ...menuLines(e.items, indent + '  ')];
    return [`${indent}${text}`];
  });
}
