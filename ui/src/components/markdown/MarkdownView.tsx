import { useMemo, type MouseEvent } from 'react';
import { errorDetail, openUrl } from '../../bridge';
import { markdownHtml, openableLink } from '../../lib/markdown';
import { toastError } from '../../stores/toasts';

function followLink(e: MouseEvent<HTMLDivElement>) {
  const link = (e.target as Element).closest?.('a');
  if (!link || !e.currentTarget.contains(link)) return;
  e.preventDefault();
  const url = openableLink(link.getAttribute('href'));
  if (url) openUrl(url).catch((error) => toastError('Cannot open the link', errorDetail(error)));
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
