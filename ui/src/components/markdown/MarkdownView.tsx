import { useMemo, type MouseEvent } from 'react';
import { openLink } from '../../flows/links';
import { markdownHtml, openableLink } from '../../lib/markdown';

function followLink(e: MouseEvent<HTMLDivElement>) {
  const link = (e.target as Element).closest?.('a');
  if (!link || !e.currentTarget.contains(link)) return;
  e.preventDefault();
  const url = openableLink(link.getAttribute('href'));
  if (url) void openLink(url);
}

export function MarkdownView({ source, className = '' }: { source: string; className?: string }) {
  const html = useMemo(() => markdownHtml(source), [source]);
  return (
    <div
      data-markdown
      className={`prose-kestrin select-text ${className}`}
      onClick={followLink}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
