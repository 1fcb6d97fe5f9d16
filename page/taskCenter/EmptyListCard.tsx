import { Card } from '../ui/card';

export function EmptyListCard({ text }: { text: string }) {
  return (
    <Card className="border-dashed py-10">
      <p className="text-center text-sm text-muted-foreground">{text}</p>
    </Card>
  );
}
