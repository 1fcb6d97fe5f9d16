export function App() {
  return (
    <main>
      <h1>moravel</h1>
    </main>
  );
}
