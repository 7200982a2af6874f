import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { chooseView } from './views/chooseView';

const View = chooseView(window.location.search);
const root = document.getElementById('root');
if (root) createRoot(root).render(<View />);
