// Tovrane installer wizard.
// A classic script, loaded last in the page: the markup above it exists when it runs.
'use strict';

// ---- Bridge to the native side ----
// The only place that reads the shell's injected API (see README.md beside this file),
// so the real window and the test harness's fake bridge are interchangeable.
const bridge = (() => {
  const api = window.__TOVRANE__;
  const asText = (e) => {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  };
  const call = (fn) => {
    try {
      return Promise.resolve(fn()).catch((e) => Promise.reject(asText(e)));
    } catch (e) {
      return Promise.reject(asText(e));
    }
  };
  const missing = () => Promise.reject('The installer bridge is not available');
  if (!api || typeof api.invoke !== 'function') {
    return {
      invoke: missing,
      listen: missing,
      window: { show: missing, minimize: missing, close: missing, hide: missing, setClosable: missing },
    };
  }
  const win = api.window || {};
  const winCall = (name) => (...args) => call(() => win[name](...args));
  return {
    invoke: (cmd, args) => call(() => api.invoke(cmd, args)),
    listen: (event, handler) => call(() => api.listen(event, handler)),
    window: {
      show: winCall('show'),
      minimize: winCall('minimize'),
      close: winCall('close'),
      hide: winCall('hide'),
      setClosable: winCall('setClosable'),
    },
  };
})();

// Window requests are fired and forgotten: their outcome is never shown.
const windowRequest = (promise) => {
  promise.catch(() => {});
};

const hasOwn = (obj, key) => obj != null && Object.prototype.hasOwnProperty.call(obj, key);

// ---- Texts ----
const LANGS = ['en', 'ko', 'ja', 'zh-CN', 'zh-TW', 'es', 'pt-BR', 'ru', 'de', 'fr'];

const T = {
  "en": {
    welcome: "Welcome to Tovrane Installer",
    btnNext: "Next",
    labelPath: "Install Location",
    labelModules: "Game Modules",
    hintModules: "You can add more later.",
    labelOptions: "Options",
    labelDesktop: "Desktop Shortcut",
    labelStartMenu: "Start Menu Shortcut",
    btnInstall: "Install",
    installing: "Installing...",
    installSub: "Please wait...",
    preparing: "Preparing...",
    fetchingRelease: "Checking for the latest release...",
    modulesUnavailable: "Could not load the game module list. You can add modules in the app after installing.",
    completeTitle: "Installation Complete!",
    completeSub: "Tovrane is ready.",
    btnClose: "Close",
    btnLaunch: "Launch Tovrane",
    installFailed: "Installation failed",
    uninstallTitle: "Uninstall Tovrane",
    uninstallDesc: "This will completely remove Tovrane, including all data, settings, and registry entries.",
    uninstallKeepSettings: "Keep configuration files",
    uninstallKeepSettingsHint: "Preserve settings.json, instance configs, and other configuration files for future reinstallation.",
    uninstallPath: "Install location: {{path}}",
    btnCancel: "Cancel",
    btnUninstall: "Uninstall",
    uninstalling: "Uninstalling...",
    uninstallSub: "Please wait...",
    uninstallComplete: "Uninstall complete!",
    uninstallCompleteSub: "Tovrane has been removed.",
    progressPrepare: "Creating install directory...",
    progressElevate: "Requesting administrator privileges...",
    progressFetch: "Fetching release information...",
    progressDownload: "Downloading...",
    progressExtract: "Extracting...",
    progressModulesShared: "Installing shared module utilities...",
    progressModulesDownload: "Downloading game modules...",
    progressModulesExtract: "Extracting game modules...",
    progressRuntimePython: "Preparing Python runtime...",
    progressConfig: "Setting up configuration...",
    progressConfigLang: "Saving language settings...",
    progressRegistry: "Registering application...",
    progressShortcuts: "Creating shortcuts...",
    progressExtensions: "Installing required extensions...",
    uninstallProgressDetect: "Detecting install location...",
    uninstallProgressStop: "Stopping processes...",
    uninstallProgressShortcuts: "Removing shortcuts...",
    uninstallProgressFiles: "Removing installation files...",
    uninstallProgressData: "Removing user data and runtime environments...",
    uninstallProgressDataKeep: "Removing runtime environments (keeping settings)...",
    uninstallProgressTemp: "Cleaning temporary files...",
    uninstallProgressModules: "Cleaning modules directory...",
    uninstallProgressModulesKeep: "Keeping module settings...",
    uninstallProgressRegistry: "Removing registry entries...",
    uninstallProgressSelfDelete: "Scheduling self-deletion...",
    fetchFailed: "Failed to fetch releases",
    uninstallFailed: "Uninstall failed",
    labelLanguage: "Language",
    installerOutdated: "Installer outdated",
  },
  "ko": {
    welcome: "토브레인 인스톨러에 오신 것을 환영합니다",
    btnNext: "다음",
    labelPath: "설치 위치",
    labelModules: "게임 모듈",
    hintModules: "나중에 더 추가할 수 있습니다.",
    labelOptions: "옵션",
    labelDesktop: "바탕 화면 바로 가기",
    labelStartMenu: "시작 메뉴 바로 가기",
    btnInstall: "설치",
    installing: "설치 중...",
    installSub: "잠시 기다려 주세요...",
    preparing: "준비 중...",
    fetchingRelease: "최신 릴리스를 확인하는 중...",
    modulesUnavailable: "게임 모듈 목록을 불러오지 못했습니다. 설치한 뒤 앱에서 모듈을 추가할 수 있습니다.",
    completeTitle: "설치 완료!",
    completeSub: "토브레인을 사용할 준비가 되었습니다.",
    btnClose: "닫기",
    btnLaunch: "토브레인 실행",
    installFailed: "설치 실패",
    uninstallTitle: "토브레인 제거",
    uninstallDesc: "모든 데이터, 설정 및 레지스트리 항목을 포함하여 토브레인을 완전히 제거합니다.",
    uninstallKeepSettings: "구성 파일 유지",
    uninstallKeepSettingsHint: "나중에 다시 설치할 수 있도록 settings.json, 인스턴스 구성 및 기타 구성 파일을 보존합니다.",
    uninstallPath: "설치 위치: {{path}}",
    btnCancel: "취소",
    btnUninstall: "제거",
    uninstalling: "제거 중...",
    uninstallSub: "잠시 기다려 주세요...",
    uninstallComplete: "제거 완료!",
    uninstallCompleteSub: "토브레인이 제거되었습니다.",
    progressPrepare: "설치 디렉터리를 만드는 중...",
    progressElevate: "관리자 권한을 요청하는 중...",
    progressFetch: "릴리스 정보를 가져오는 중...",
    progressDownload: "다운로드 중...",
    progressExtract: "압축을 푸는 중...",
    progressModulesShared: "공유 모듈 유틸리티를 설치하는 중...",
    progressModulesDownload: "게임 모듈을 다운로드하는 중...",
    progressModulesExtract: "게임 모듈 압축을 푸는 중...",
    progressRuntimePython: "Python 런타임을 준비하는 중...",
    progressConfig: "구성을 설정하는 중...",
    progressConfigLang: "언어 설정을 저장하는 중...",
    progressRegistry: "애플리케이션을 등록하는 중...",
    progressShortcuts: "바로 가기를 만드는 중...",
    progressExtensions: "필요한 확장 기능을 설치하는 중...",
    uninstallProgressDetect: "설치 위치를 찾는 중...",
    uninstallProgressStop: "프로세스를 중지하는 중...",
    uninstallProgressShortcuts: "바로 가기를 제거하는 중...",
    uninstallProgressFiles: "설치 파일을 제거하는 중...",
    uninstallProgressData: "사용자 데이터와 런타임 환경을 제거하는 중...",
    uninstallProgressDataKeep: "런타임 환경을 제거하는 중(설정 유지)...",
    uninstallProgressTemp: "임시 파일을 정리하는 중...",
    uninstallProgressModules: "모듈 디렉터리를 정리하는 중...",
    uninstallProgressModulesKeep: "모듈 설정을 유지하는 중...",
    uninstallProgressRegistry: "레지스트리 항목을 제거하는 중...",
    uninstallProgressSelfDelete: "자체 삭제를 예약하는 중...",
    fetchFailed: "릴리스를 가져오지 못했습니다",
    uninstallFailed: "제거 실패",
    labelLanguage: "언어",
    installerOutdated: "설치 프로그램이 오래되었습니다",
  },
  "ja": {
    welcome: "トヴレイン インストーラーへようこそ",
    btnNext: "次へ",
    labelPath: "インストール先",
    labelModules: "ゲームモジュール",
    hintModules: "後から追加することもできます。",
    labelOptions: "オプション",
    labelDesktop: "デスクトップのショートカット",
    labelStartMenu: "スタートメニューのショートカット",
    btnInstall: "インストール",
    installing: "インストール中...",
    installSub: "しばらくお待ちください...",
    preparing: "準備中...",
    fetchingRelease: "最新リリースを確認しています...",
    completeTitle: "インストール完了！",
    completeSub: "トヴレインの準備ができました。",
    btnClose: "閉じる",
    btnLaunch: "トヴレインを起動",
    installFailed: "インストールに失敗しました",
    uninstallTitle: "トヴレインのアンインストール",
    uninstallDesc: "すべてのデータ、設定、レジストリ項目を含め、トヴレインを完全に削除します。",
    uninstallKeepSettings: "設定ファイルを残す",
    uninstallKeepSettingsHint: "再インストールに備えて、settings.json、インスタンス設定などの設定ファイルを保持します。",
    uninstallPath: "インストール先: {{path}}",
    btnCancel: "キャンセル",
    btnUninstall: "アンインストール",
    uninstalling: "アンインストール中...",
    uninstallSub: "しばらくお待ちください...",
    uninstallComplete: "アンインストール完了！",
    uninstallCompleteSub: "トヴレインは削除されました。",
    progressPrepare: "インストールフォルダーを作成しています...",
    progressElevate: "管理者権限を要求しています...",
    progressFetch: "リリース情報を取得しています...",
    progressDownload: "ダウンロード中...",
    progressExtract: "展開中...",
    progressModulesShared: "共有モジュールユーティリティをインストールしています...",
    progressModulesDownload: "ゲームモジュールをダウンロードしています...",
    progressModulesExtract: "ゲームモジュールを展開しています...",
    progressRuntimePython: "Python ランタイムを準備しています...",
    progressConfig: "設定を構成しています...",
    progressConfigLang: "言語設定を保存しています...",
    progressRegistry: "アプリケーションを登録しています...",
    progressShortcuts: "ショートカットを作成しています...",
    progressExtensions: "必要な拡張機能をインストールしています...",
    uninstallProgressDetect: "インストール先を検出しています...",
    uninstallProgressStop: "プロセスを停止しています...",
    uninstallProgressShortcuts: "ショートカットを削除しています...",
    uninstallProgressFiles: "インストールファイルを削除しています...",
    uninstallProgressData: "ユーザーデータとランタイム環境を削除しています...",
    uninstallProgressDataKeep: "ランタイム環境を削除しています（設定は保持）...",
    uninstallProgressTemp: "一時ファイルを整理しています...",
    uninstallProgressModules: "モジュールフォルダーを整理しています...",
    uninstallProgressModulesKeep: "モジュール設定を保持しています...",
    uninstallProgressRegistry: "レジストリ項目を削除しています...",
    uninstallProgressSelfDelete: "自己削除を予約しています...",
    fetchFailed: "リリースの取得に失敗しました",
    uninstallFailed: "アンインストールに失敗しました",
    labelLanguage: "言語",
    installerOutdated: "インストーラーが古くなっています",
  },
  "zh-CN": {
    welcome: "欢迎使用 Tovrane 安装程序",
    btnNext: "下一步",
    labelPath: "安装位置",
    labelModules: "游戏模块",
    hintModules: "之后还可以添加更多。",
    labelOptions: "选项",
    labelDesktop: "桌面快捷方式",
    labelStartMenu: "开始菜单快捷方式",
    btnInstall: "安装",
    installing: "正在安装...",
    installSub: "请稍候...",
    preparing: "正在准备...",
    fetchingRelease: "正在检查最新版本...",
    completeTitle: "安装完成！",
    completeSub: "Tovrane 已准备就绪。",
    btnClose: "关闭",
    btnLaunch: "启动 Tovrane",
    installFailed: "安装失败",
    uninstallTitle: "卸载 Tovrane",
    uninstallDesc: "这将彻底删除 Tovrane，包括所有数据、设置和注册表项。",
    uninstallKeepSettings: "保留配置文件",
    uninstallKeepSettingsHint: "保留 settings.json、实例配置和其他配置文件，以便将来重新安装。",
    uninstallPath: "安装位置：{{path}}",
    btnCancel: "取消",
    btnUninstall: "卸载",
    uninstalling: "正在卸载...",
    uninstallSub: "请稍候...",
    uninstallComplete: "卸载完成！",
    uninstallCompleteSub: "Tovrane 已被删除。",
    progressPrepare: "正在创建安装目录...",
    progressElevate: "正在请求管理员权限...",
    progressFetch: "正在获取版本信息...",
    progressDownload: "正在下载...",
    progressExtract: "正在解压...",
    progressModulesShared: "正在安装共享模块工具...",
    progressModulesDownload: "正在下载游戏模块...",
    progressModulesExtract: "正在解压游戏模块...",
    progressRuntimePython: "正在准备 Python 运行时...",
    progressConfig: "正在设置配置...",
    progressConfigLang: "正在保存语言设置...",
    progressRegistry: "正在注册应用程序...",
    progressShortcuts: "正在创建快捷方式...",
    progressExtensions: "正在安装所需扩展...",
    uninstallProgressDetect: "正在检测安装位置...",
    uninstallProgressStop: "正在停止进程...",
    uninstallProgressShortcuts: "正在删除快捷方式...",
    uninstallProgressFiles: "正在删除安装文件...",
    uninstallProgressData: "正在删除用户数据和运行时环境...",
    uninstallProgressDataKeep: "正在删除运行时环境（保留设置）...",
    uninstallProgressTemp: "正在清理临时文件...",
    uninstallProgressModules: "正在清理模块目录...",
    uninstallProgressModulesKeep: "正在保留模块设置...",
    uninstallProgressRegistry: "正在删除注册表项...",
    uninstallProgressSelfDelete: "正在安排自我删除...",
    fetchFailed: "获取版本失败",
    uninstallFailed: "卸载失败",
    labelLanguage: "语言",
    installerOutdated: "安装程序已过时",
  },
  "zh-TW": {
    welcome: "歡迎使用 Tovrane 安裝程式",
    btnNext: "下一步",
    labelPath: "安裝位置",
    labelModules: "遊戲模組",
    hintModules: "之後還可以新增更多。",
    labelOptions: "選項",
    labelDesktop: "桌面捷徑",
    labelStartMenu: "開始功能表捷徑",
    btnInstall: "安裝",
    installing: "正在安裝...",
    installSub: "請稍候...",
    preparing: "正在準備...",
    fetchingRelease: "正在檢查最新版本...",
    completeTitle: "安裝完成！",
    completeSub: "Tovrane 已準備就緒。",
    btnClose: "關閉",
    btnLaunch: "啟動 Tovrane",
    installFailed: "安裝失敗",
    uninstallTitle: "解除安裝 Tovrane",
    uninstallDesc: "這將徹底移除 Tovrane，包括所有資料、設定和登錄項目。",
    uninstallKeepSettings: "保留設定檔",
    uninstallKeepSettingsHint: "保留 settings.json、執行個體設定和其他設定檔，以便日後重新安裝。",
    uninstallPath: "安裝位置：{{path}}",
    btnCancel: "取消",
    btnUninstall: "解除安裝",
    uninstalling: "正在解除安裝...",
    uninstallSub: "請稍候...",
    uninstallComplete: "解除安裝完成！",
    uninstallCompleteSub: "Tovrane 已被移除。",
    progressPrepare: "正在建立安裝目錄...",
    progressElevate: "正在要求系統管理員權限...",
    progressFetch: "正在取得版本資訊...",
    progressDownload: "正在下載...",
    progressExtract: "正在解壓縮...",
    progressModulesShared: "正在安裝共用模組工具...",
    progressModulesDownload: "正在下載遊戲模組...",
    progressModulesExtract: "正在解壓縮遊戲模組...",
    progressRuntimePython: "正在準備 Python 執行環境...",
    progressConfig: "正在進行設定...",
    progressConfigLang: "正在儲存語言設定...",
    progressRegistry: "正在註冊應用程式...",
    progressShortcuts: "正在建立捷徑...",
    progressExtensions: "正在安裝必要的擴充功能...",
    uninstallProgressDetect: "正在偵測安裝位置...",
    uninstallProgressStop: "正在停止處理程序...",
    uninstallProgressShortcuts: "正在移除捷徑...",
    uninstallProgressFiles: "正在移除安裝檔案...",
    uninstallProgressData: "正在移除使用者資料和執行環境...",
    uninstallProgressDataKeep: "正在移除執行環境（保留設定）...",
    uninstallProgressTemp: "正在清理暫存檔案...",
    uninstallProgressModules: "正在清理模組目錄...",
    uninstallProgressModulesKeep: "正在保留模組設定...",
    uninstallProgressRegistry: "正在移除登錄項目...",
    uninstallProgressSelfDelete: "正在排程自我刪除...",
    fetchFailed: "取得版本失敗",
    uninstallFailed: "解除安裝失敗",
    labelLanguage: "語言",
    installerOutdated: "安裝程式已過期",
  },
  "es": {
    welcome: "Bienvenido al instalador de Tovrane",
    btnNext: "Siguiente",
    labelPath: "Ubicación de instalación",
    labelModules: "Módulos de juego",
    hintModules: "Puedes añadir más después.",
    labelOptions: "Opciones",
    labelDesktop: "Acceso directo en el escritorio",
    labelStartMenu: "Acceso directo en el menú Inicio",
    btnInstall: "Instalar",
    installing: "Instalando...",
    installSub: "Espera, por favor...",
    preparing: "Preparando...",
    fetchingRelease: "Buscando la última versión...",
    completeTitle: "¡Instalación completada!",
    completeSub: "Tovrane está listo.",
    btnClose: "Cerrar",
    btnLaunch: "Iniciar Tovrane",
    installFailed: "La instalación ha fallado",
    uninstallTitle: "Desinstalar Tovrane",
    uninstallDesc: "Esto eliminará Tovrane por completo, incluidos todos los datos, la configuración y las entradas del registro.",
    uninstallKeepSettings: "Conservar los archivos de configuración",
    uninstallKeepSettingsHint: "Conserva settings.json, la configuración de las instancias y otros archivos de configuración para una futura reinstalación.",
    uninstallPath: "Ubicación de instalación: {{path}}",
    btnCancel: "Cancelar",
    btnUninstall: "Desinstalar",
    uninstalling: "Desinstalando...",
    uninstallSub: "Espera, por favor...",
    uninstallComplete: "¡Desinstalación completada!",
    uninstallCompleteSub: "Tovrane se ha eliminado.",
    progressPrepare: "Creando el directorio de instalación...",
    progressElevate: "Solicitando privilegios de administrador...",
    progressFetch: "Obteniendo información de la versión...",
    progressDownload: "Descargando...",
    progressExtract: "Extrayendo...",
    progressModulesShared: "Instalando las utilidades compartidas de módulos...",
    progressModulesDownload: "Descargando módulos de juego...",
    progressModulesExtract: "Extrayendo módulos de juego...",
    progressRuntimePython: "Preparando el entorno de Python...",
    progressConfig: "Configurando...",
    progressConfigLang: "Guardando la configuración de idioma...",
    progressRegistry: "Registrando la aplicación...",
    progressShortcuts: "Creando accesos directos...",
    progressExtensions: "Instalando las extensiones necesarias...",
    uninstallProgressDetect: "Detectando la ubicación de instalación...",
    uninstallProgressStop: "Deteniendo procesos...",
    uninstallProgressShortcuts: "Eliminando accesos directos...",
    uninstallProgressFiles: "Eliminando los archivos de instalación...",
    uninstallProgressData: "Eliminando datos de usuario y entornos de ejecución...",
    uninstallProgressDataKeep: "Eliminando entornos de ejecución (conservando la configuración)...",
    uninstallProgressTemp: "Limpiando archivos temporales...",
    uninstallProgressModules: "Limpiando el directorio de módulos...",
    uninstallProgressModulesKeep: "Conservando la configuración de los módulos...",
    uninstallProgressRegistry: "Eliminando entradas del registro...",
    uninstallProgressSelfDelete: "Programando la autoeliminación...",
    fetchFailed: "No se pudieron obtener las versiones",
    uninstallFailed: "La desinstalación ha fallado",
    labelLanguage: "Idioma",
    installerOutdated: "Instalador obsoleto",
  },
  "pt-BR": {
    welcome: "Bem-vindo ao instalador do Tovrane",
    btnNext: "Avançar",
    labelPath: "Local de instalação",
    labelModules: "Módulos de jogo",
    hintModules: "Você pode adicionar mais depois.",
    labelOptions: "Opções",
    labelDesktop: "Atalho na área de trabalho",
    labelStartMenu: "Atalho no menu Iniciar",
    btnInstall: "Instalar",
    installing: "Instalando...",
    installSub: "Aguarde...",
    preparing: "Preparando...",
    fetchingRelease: "Verificando a versão mais recente...",
    completeTitle: "Instalação concluída!",
    completeSub: "O Tovrane está pronto.",
    btnClose: "Fechar",
    btnLaunch: "Abrir o Tovrane",
    installFailed: "Falha na instalação",
    uninstallTitle: "Desinstalar o Tovrane",
    uninstallDesc: "Isso removerá o Tovrane completamente, incluindo todos os dados, configurações e entradas do registro.",
    uninstallKeepSettings: "Manter arquivos de configuração",
    uninstallKeepSettingsHint: "Preserva o settings.json, as configurações das instâncias e outros arquivos de configuração para uma futura reinstalação.",
    uninstallPath: "Local de instalação: {{path}}",
    btnCancel: "Cancelar",
    btnUninstall: "Desinstalar",
    uninstalling: "Desinstalando...",
    uninstallSub: "Aguarde...",
    uninstallComplete: "Desinstalação concluída!",
    uninstallCompleteSub: "O Tovrane foi removido.",
    progressPrepare: "Criando o diretório de instalação...",
    progressElevate: "Solicitando privilégios de administrador...",
    progressFetch: "Obtendo informações da versão...",
    progressDownload: "Baixando...",
    progressExtract: "Extraindo...",
    progressModulesShared: "Instalando utilitários compartilhados de módulos...",
    progressModulesDownload: "Baixando módulos de jogo...",
    progressModulesExtract: "Extraindo módulos de jogo...",
    progressRuntimePython: "Preparando o ambiente Python...",
    progressConfig: "Definindo a configuração...",
    progressConfigLang: "Salvando as configurações de idioma...",
    progressRegistry: "Registrando o aplicativo...",
    progressShortcuts: "Criando atalhos...",
    progressExtensions: "Instalando as extensões necessárias...",
    uninstallProgressDetect: "Detectando o local de instalação...",
    uninstallProgressStop: "Encerrando processos...",
    uninstallProgressShortcuts: "Removendo atalhos...",
    uninstallProgressFiles: "Removendo arquivos de instalação...",
    uninstallProgressData: "Removendo dados do usuário e ambientes de execução...",
    uninstallProgressDataKeep: "Removendo ambientes de execução (mantendo as configurações)...",
    uninstallProgressTemp: "Limpando arquivos temporários...",
    uninstallProgressModules: "Limpando o diretório de módulos...",
    uninstallProgressModulesKeep: "Mantendo as configurações dos módulos...",
    uninstallProgressRegistry: "Removendo entradas do registro...",
    uninstallProgressSelfDelete: "Agendando a autoexclusão...",
    fetchFailed: "Falha ao obter as versões",
    uninstallFailed: "Falha na desinstalação",
    labelLanguage: "Idioma",
    installerOutdated: "Instalador desatualizado",
  },
  "ru": {
    welcome: "Добро пожаловать в установщик Tovrane",
    btnNext: "Далее",
    labelPath: "Папка установки",
    labelModules: "Игровые модули",
    hintModules: "Позже можно добавить ещё.",
    labelOptions: "Параметры",
    labelDesktop: "Ярлык на рабочем столе",
    labelStartMenu: "Ярлык в меню «Пуск»",
    btnInstall: "Установить",
    installing: "Установка...",
    installSub: "Пожалуйста, подождите...",
    preparing: "Подготовка...",
    fetchingRelease: "Проверка последней версии...",
    completeTitle: "Установка завершена!",
    completeSub: "Tovrane готов к работе.",
    btnClose: "Закрыть",
    btnLaunch: "Запустить Tovrane",
    installFailed: "Ошибка установки",
    uninstallTitle: "Удаление Tovrane",
    uninstallDesc: "Tovrane будет полностью удалён вместе со всеми данными, настройками и записями реестра.",
    uninstallKeepSettings: "Сохранить файлы конфигурации",
    uninstallKeepSettingsHint: "Сохраняет settings.json, настройки экземпляров и другие файлы конфигурации для повторной установки.",
    uninstallPath: "Папка установки: {{path}}",
    btnCancel: "Отмена",
    btnUninstall: "Удалить",
    uninstalling: "Удаление...",
    uninstallSub: "Пожалуйста, подождите...",
    uninstallComplete: "Удаление завершено!",
    uninstallCompleteSub: "Tovrane удалён.",
    progressPrepare: "Создание папки установки...",
    progressElevate: "Запрос прав администратора...",
    progressFetch: "Получение сведений о версии...",
    progressDownload: "Загрузка...",
    progressExtract: "Распаковка...",
    progressModulesShared: "Установка общих утилит модулей...",
    progressModulesDownload: "Загрузка игровых модулей...",
    progressModulesExtract: "Распаковка игровых модулей...",
    progressRuntimePython: "Подготовка среды Python...",
    progressConfig: "Настройка конфигурации...",
    progressConfigLang: "Сохранение языковых настроек...",
    progressRegistry: "Регистрация приложения...",
    progressShortcuts: "Создание ярлыков...",
    progressExtensions: "Установка необходимых расширений...",
    uninstallProgressDetect: "Поиск папки установки...",
    uninstallProgressStop: "Остановка процессов...",
    uninstallProgressShortcuts: "Удаление ярлыков...",
    uninstallProgressFiles: "Удаление файлов установки...",
    uninstallProgressData: "Удаление пользовательских данных и сред выполнения...",
    uninstallProgressDataKeep: "Удаление сред выполнения (настройки сохраняются)...",
    uninstallProgressTemp: "Очистка временных файлов...",
    uninstallProgressModules: "Очистка папки модулей...",
    uninstallProgressModulesKeep: "Сохранение настроек модулей...",
    uninstallProgressRegistry: "Удаление записей реестра...",
    uninstallProgressSelfDelete: "Планирование самоудаления...",
    fetchFailed: "Не удалось получить версии",
    uninstallFailed: "Ошибка удаления",
    labelLanguage: "Язык",
    installerOutdated: "Установщик устарел",
  },
  "de": {
    welcome: "Willkommen beim Tovrane Installationsprogramm",
    btnNext: "Weiter",
    labelPath: "Installationsort",
    labelModules: "Spielmodule",
    hintModules: "Du kannst später weitere hinzufügen.",
    labelOptions: "Optionen",
    labelDesktop: "Desktop-Verknüpfung",
    labelStartMenu: "Startmenü-Verknüpfung",
    btnInstall: "Installieren",
    installing: "Wird installiert...",
    installSub: "Bitte warten...",
    preparing: "Wird vorbereitet...",
    fetchingRelease: "Neueste Version wird gesucht...",
    completeTitle: "Installation abgeschlossen!",
    completeSub: "Tovrane ist bereit.",
    btnClose: "Schließen",
    btnLaunch: "Tovrane starten",
    installFailed: "Installation fehlgeschlagen",
    uninstallTitle: "Tovrane deinstallieren",
    uninstallDesc: "Tovrane wird vollständig entfernt, einschließlich aller Daten, Einstellungen und Registrierungseinträge.",
    uninstallKeepSettings: "Konfigurationsdateien behalten",
    uninstallKeepSettingsHint: "Bewahrt settings.json, Instanzkonfigurationen und andere Konfigurationsdateien für eine spätere Neuinstallation auf.",
    uninstallPath: "Installationsort: {{path}}",
    btnCancel: "Abbrechen",
    btnUninstall: "Deinstallieren",
    uninstalling: "Wird deinstalliert...",
    uninstallSub: "Bitte warten...",
    uninstallComplete: "Deinstallation abgeschlossen!",
    uninstallCompleteSub: "Tovrane wurde entfernt.",
    progressPrepare: "Installationsverzeichnis wird erstellt...",
    progressElevate: "Administratorrechte werden angefordert...",
    progressFetch: "Versionsinformationen werden abgerufen...",
    progressDownload: "Wird heruntergeladen...",
    progressExtract: "Wird entpackt...",
    progressModulesShared: "Gemeinsame Moduldienstprogramme werden installiert...",
    progressModulesDownload: "Spielmodule werden heruntergeladen...",
    progressModulesExtract: "Spielmodule werden entpackt...",
    progressRuntimePython: "Python-Laufzeit wird vorbereitet...",
    progressConfig: "Konfiguration wird eingerichtet...",
    progressConfigLang: "Spracheinstellungen werden gespeichert...",
    progressRegistry: "Anwendung wird registriert...",
    progressShortcuts: "Verknüpfungen werden erstellt...",
    progressExtensions: "Erforderliche Erweiterungen werden installiert...",
    uninstallProgressDetect: "Installationsort wird ermittelt...",
    uninstallProgressStop: "Prozesse werden beendet...",
    uninstallProgressShortcuts: "Verknüpfungen werden entfernt...",
    uninstallProgressFiles: "Installationsdateien werden entfernt...",
    uninstallProgressData: "Benutzerdaten und Laufzeitumgebungen werden entfernt...",
    uninstallProgressDataKeep: "Laufzeitumgebungen werden entfernt (Einstellungen bleiben erhalten)...",
    uninstallProgressTemp: "Temporäre Dateien werden bereinigt...",
    uninstallProgressModules: "Modulverzeichnis wird bereinigt...",
    uninstallProgressModulesKeep: "Moduleinstellungen werden behalten...",
    uninstallProgressRegistry: "Registrierungseinträge werden entfernt...",
    uninstallProgressSelfDelete: "Selbstlöschung wird geplant...",
    fetchFailed: "Versionen konnten nicht abgerufen werden",
    uninstallFailed: "Deinstallation fehlgeschlagen",
    labelLanguage: "Sprache",
    installerOutdated: "Installationsprogramm veraltet",
  },
  "fr": {
    welcome: "Bienvenue dans l'installateur de Tovrane",
    btnNext: "Suivant",
    labelPath: "Emplacement d'installation",
    labelModules: "Modules de jeu",
    hintModules: "Vous pourrez en ajouter d'autres plus tard.",
    labelOptions: "Options",
    labelDesktop: "Raccourci sur le bureau",
    labelStartMenu: "Raccourci dans le menu Démarrer",
    btnInstall: "Installer",
    installing: "Installation...",
    installSub: "Veuillez patienter...",
    preparing: "Préparation...",
    fetchingRelease: "Recherche de la dernière version...",
    completeTitle: "Installation terminée !",
    completeSub: "Tovrane est prêt.",
    btnClose: "Fermer",
    btnLaunch: "Lancer Tovrane",
    installFailed: "Échec de l'installation",
    uninstallTitle: "Désinstaller Tovrane",
    uninstallDesc: "Tovrane sera entièrement supprimé, y compris toutes les données, les paramètres et les entrées du registre.",
    uninstallKeepSettings: "Conserver les fichiers de configuration",
    uninstallKeepSettingsHint: "Conserve settings.json, les configurations d'instances et les autres fichiers de configuration pour une réinstallation ultérieure.",
    uninstallPath: "Emplacement d'installation : {{path}}",
    btnCancel: "Annuler",
    btnUninstall: "Désinstaller",
    uninstalling: "Désinstallation...",
    uninstallSub: "Veuillez patienter...",
    uninstallComplete: "Désinstallation terminée !",
    uninstallCompleteSub: "Tovrane a été supprimé.",
    progressPrepare: "Création du dossier d'installation...",
    progressElevate: "Demande des droits d'administrateur...",
    progressFetch: "Récupération des informations de version...",
    progressDownload: "Téléchargement...",
    progressExtract: "Extraction...",
    progressModulesShared: "Installation des utilitaires de modules partagés...",
    progressModulesDownload: "Téléchargement des modules de jeu...",
    progressModulesExtract: "Extraction des modules de jeu...",
    progressRuntimePython: "Préparation de l'environnement Python...",
    progressConfig: "Configuration en cours...",
    progressConfigLang: "Enregistrement des paramètres de langue...",
    progressRegistry: "Enregistrement de l'application...",
    progressShortcuts: "Création des raccourcis...",
    progressExtensions: "Installation des extensions requises...",
    uninstallProgressDetect: "Détection de l'emplacement d'installation...",
    uninstallProgressStop: "Arrêt des processus...",
    uninstallProgressShortcuts: "Suppression des raccourcis...",
    uninstallProgressFiles: "Suppression des fichiers d'installation...",
    uninstallProgressData: "Suppression des données utilisateur et des environnements d'exécution...",
    uninstallProgressDataKeep: "Suppression des environnements d'exécution (paramètres conservés)...",
    uninstallProgressTemp: "Nettoyage des fichiers temporaires...",
    uninstallProgressModules: "Nettoyage du dossier des modules...",
    uninstallProgressModulesKeep: "Conservation des paramètres des modules...",
    uninstallProgressRegistry: "Suppression des entrées du registre...",
    uninstallProgressSelfDelete: "Planification de l'auto-suppression...",
    fetchFailed: "Impossible de récupérer les versions",
    uninstallFailed: "Échec de la désinstallation",
    labelLanguage: "Langue",
    installerOutdated: "Installateur obsolète",
  },
};

let lang = 'en';
let currentState = 'welcome';

// The text of a key in the current language, else in English, else the key itself,
// with {{name}} placeholders filled in one pass. The result is plain text.
function tr(key, vars) {
  const block = hasOwn(T, lang) ? T[lang] : T.en;
  let text = key;
  if (hasOwn(block, key) && block[key]) text = block[key];
  else if (hasOwn(T.en, key) && T.en[key]) text = T.en[key];
  const values = vars || {};
  return text.replace(/\{\{([A-Za-z0-9_]+)\}\}/g, (_, name) => {
    const value = hasOwn(values, name) ? values[name] : null;
    return value == null ? '' : String(value);
  });
}

// Maps the native side's preferred language onto one of the ten codes.
function normalizeLanguage(answer) {
  if (typeof answer !== 'string') return 'en';
  const tag = answer.trim().replace('_', '-');
  const exact = LANGS.find((code) => code.toLowerCase() === tag.toLowerCase());
  if (exact) return exact;
  const base = tag.split('-')[0].toLowerCase();
  if (base.startsWith('pt')) return 'pt-BR';
  if (base.startsWith('zh')) return 'zh-CN';
  if (['ko', 'ja', 'es', 'ru', 'de', 'fr'].includes(base)) return base;
  return 'en';
}

const STATIC_TEXTS = [
  ['btn-next-text', 'btnNext'],
  ['label-path', 'labelPath'],
  ['label-modules', 'labelModules'],
  ['hint-modules', 'hintModules'],
  ['label-options', 'labelOptions'],
  ['label-desktop', 'labelDesktop'],
  ['label-startmenu', 'labelStartMenu'],
  ['btn-install-text', 'btnInstall'],
  ['btn-close-text', 'btnClose'],
  ['btn-launch-text', 'btnLaunch'],
  ['uninstall-title', 'uninstallTitle'],
  ['uninstall-desc', 'uninstallDesc'],
  ['btn-cancel-text', 'btnCancel'],
  ['btn-uninstall-text', 'btnUninstall'],
  ['label-keep-settings', 'uninstallKeepSettings'],
  ['hint-keep-settings', 'uninstallKeepSettingsHint'],
];

function applyTranslations() {
  document.documentElement.setAttribute('lang', lang);
  const status = document.getElementById('status-text');
  if (status && currentState === 'welcome') status.textContent = tr('welcome');
  for (const [id, key] of STATIC_TEXTS) {
    const el = document.getElementById(id);
    if (el) el.textContent = tr(key);
  }
}

// ---- Theme ----
let currentTheme = 'auto';

function getSystemTheme() {
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

function applyTheme(theme) {
  currentTheme = theme;
  document.body.setAttribute('data-theme', theme);
}

function toggleTheme() {
  const effective = currentTheme === 'auto' ? getSystemTheme() : currentTheme;
  applyTheme(effective === 'dark' ? 'light' : 'dark');
}

// ---- Language popup and context menu ----
const langPopup = document.getElementById('lang-popup');
const langButton = document.getElementById('btn-lang');
const ctxMenu = document.getElementById('ctx-menu');
const ctxOverlay = document.getElementById('ctx-overlay');

function markActiveLanguage() {
  for (const item of document.querySelectorAll('.lang-popup-item')) {
    item.classList.toggle('active', item.getAttribute('data-lang') === lang);
  }
}

function showLangPopupAt(left, top) {
  markActiveLanguage();
  langPopup.style.left = `${left}px`;
  langPopup.style.top = `${top}px`;
  langPopup.classList.add('visible');
}

function showLangPopup() {
  markActiveLanguage();
  langPopup.classList.add('visible');
  const top = (window.innerHeight - langPopup.offsetHeight) / 2;
  const left = (window.innerWidth - langPopup.offsetWidth) / 2;
  langPopup.style.top = `${top}px`;
  langPopup.style.left = `${left}px`;
}

function closeLangPopup() {
  langPopup.classList.remove('visible');
}

function closeContextMenu() {
  ctxMenu.classList.remove('visible');
  ctxOverlay.classList.remove('visible');
}

langButton.addEventListener('click', (event) => {
  event.stopPropagation();
  if (langPopup.classList.contains('visible')) {
    closeLangPopup();
    return;
  }
  const rect = langButton.getBoundingClientRect();
  showLangPopupAt(rect.left, rect.bottom + 4);
});

for (const item of document.querySelectorAll('.lang-popup-item')) {
  item.addEventListener('click', async () => {
    lang = item.getAttribute('data-lang');
    applyTranslations();
    markActiveLanguage();
    try {
      await bridge.invoke('set_language', { language: lang });
    } catch (_) {
      // The page keeps the new language; the native side keeps its old one.
    }
    closeLangPopup();
  });
}

document.addEventListener('click', (event) => {
  if (langPopup.classList.contains('visible') && !langPopup.contains(event.target)) closeLangPopup();
});

document.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  const top = Math.min(event.clientY, window.innerHeight - 100);
  const left = Math.min(event.clientX, window.innerWidth - 170);
  ctxMenu.style.top = `${top}px`;
  ctxMenu.style.left = `${left}px`;
  ctxMenu.classList.add('visible');
  ctxOverlay.classList.add('visible');
});

ctxOverlay.addEventListener('click', (event) => {
  event.stopPropagation();
  closeContextMenu();
});

document.getElementById('ctx-lang').addEventListener('click', (event) => {
  event.stopPropagation();
  closeContextMenu();
  showLangPopup();
});

document.getElementById('ctx-theme').addEventListener('click', () => {
  closeContextMenu();
  toggleTheme();
});

document.getElementById('btn-theme').addEventListener('click', toggleTheme);

// ---- Wizard flow ----
// States: welcome, settings, installing, complete, error, uninstalling. Uninstall mode has
// no state of its own: while its sheet is open the state stays welcome.
const glowRing = document.getElementById('glow-ring');
const logoArea = document.getElementById('logo-area');
const statusText = document.getElementById('status-text');
const statusSub = document.getElementById('status-sub');
const mainStage = document.getElementById('main-stage');
const bottomSheet = document.getElementById('bottom-sheet');
const sheetOverlay = document.getElementById('sheet-overlay');
const uninstallSheet = document.getElementById('uninstall-sheet');
const btnNext = document.getElementById('btn-next');
const completeActions = document.getElementById('complete-actions');
const progressBar = document.getElementById('progress-bar');
const progressMessage = document.getElementById('progress-message');
const progressPercent = document.getElementById('progress-percent');
const progressFill = document.getElementById('progress-fill');
const installPath = document.getElementById('install-path');
const moduleList = document.getElementById('module-list');

const selectedModules = new Set();
// Next does nothing until the native side has said whether this run installs or uninstalls,
// so the settings sheet can never open in uninstall mode.
let modeKnown = false;
let uninstallMode = false;
// One press starts one task: a press is in flight from the first setter until the run has
// started (or a setter failed, which lets the user press again).
let installPressed = false;
let uninstallPressed = false;

function setStatus(main, sub) {
  statusText.textContent = main;
  statusSub.textContent = sub;
  statusSub.classList.remove('has-problems');
}

function openSheet(sheet) {
  sheetOverlay.classList.add('visible');
  sheet.classList.add('open');
  mainStage.classList.add('pushed-up');
  btnNext.classList.add('hidden');
}

function closeSheet(sheet) {
  sheetOverlay.classList.remove('visible');
  sheet.classList.remove('open');
  mainStage.classList.remove('pushed-up');
}

function enterSettings() {
  openSheet(bottomSheet);
  currentState = 'settings';
}

function enterInstalling() {
  glowRing.className = 'loading-logo-container spinning';
  logoArea.className = 'logo-area state-installing';
  setStatus(tr('installing'), tr('installSub'));
  btnNext.classList.add('hidden');
  closeSheet(bottomSheet);
  progressMessage.textContent = tr('preparing');
  progressPercent.textContent = '0%';
  progressFill.style.width = '0%';
  progressBar.style.display = '';
  completeActions.style.display = 'none';
  currentState = 'installing';
}

// `message` is the install's completion text: when it lists problems (more than one line),
// the screen shows them and the log path instead of the plain "ready" line.
function enterComplete(components, message) {
  glowRing.className = 'loading-logo-container complete';
  logoArea.className = 'logo-area state-complete';
  const text = typeof message === 'string' ? message : '';
  if (text.includes('\n')) {
    setStatus(tr('completeTitle'), text);
    statusSub.classList.add('has-problems');
  } else {
    setStatus(tr('completeTitle'), tr('completeSub'));
  }
  btnNext.classList.add('hidden');
  progressBar.style.display = 'none';
  document.getElementById('btn-launch').style.display = '';
  completeActions.style.display = '';
  currentState = 'complete';
}

function enterError(msg) {
  glowRing.className = 'loading-logo-container error';
  logoArea.className = 'logo-area state-installing';
  setStatus(tr('installFailed'), msg == null ? '' : String(msg));
  currentState = 'error';
}

async function enterUninstallMode() {
  btnNext.classList.add('hidden');
  bottomSheet.classList.remove('open');
  setStatus(tr('uninstallTitle'), '');
  try {
    const state = await bridge.invoke('get_installer_state');
    const where = state && state.install_path;
    const info = document.getElementById('uninstall-info');
    if (info && typeof where === 'string' && where !== '') {
      const line = document.createElement('p');
      line.textContent = tr('uninstallPath', { path: where });
      info.replaceChildren(line);
    }
  } catch (_) {
    // No location line.
  }
  openSheet(uninstallSheet);
}

function toggleMod(id, on) {
  if (on) selectedModules.add(id);
  else selectedModules.delete(id);
  for (const card of document.querySelectorAll('.module-card')) {
    card.classList.toggle('selected', selectedModules.has(card.getAttribute('data-id')));
  }
}

// Module icons load only from https: or inline images; anything else shows the fallback.
function isAllowedIcon(icon) {
  return typeof icon === 'string' && /^(https:|data:image\/)/i.test(icon);
}

function showIconFallback(box) {
  box.replaceChildren();
  box.classList.add('icon-fallback');
  box.textContent = '🎮';
}

// Module names, descriptions, ids and icons come from the release: they go in as text and
// attribute values, never as markup.
function buildModuleCard(mod) {
  const id = String(mod.id);
  const name = String(mod.name);
  const card = document.createElement('div');
  card.className = 'module-card';
  card.setAttribute('data-id', id);

  const iconBox = document.createElement('div');
  iconBox.className = 'module-icon';
  if (isAllowedIcon(mod.icon)) {
    const img = document.createElement('img');
    img.addEventListener('error', () => showIconFallback(iconBox));
    img.alt = name;
    iconBox.appendChild(img);
    img.src = mod.icon;
  } else {
    showIconFallback(iconBox);
  }

  const info = document.createElement('div');
  info.className = 'module-info';
  const nameEl = document.createElement('div');
  nameEl.className = 'module-name';
  nameEl.textContent = name;
  const descEl = document.createElement('div');
  descEl.className = 'module-desc';
  descEl.textContent = mod.description == null ? '' : String(mod.description);
  info.append(nameEl, descEl);
  const extensions = mod.required_extensions;
  if (Array.isArray(extensions) && extensions.length > 0) {
    const block = document.createElement('div');
    block.className = 'module-extensions';
    extensions.forEach((ext, i) => {
      if (i > 0) block.appendChild(document.createTextNode(' '));
      const badge = document.createElement('span');
      badge.className = 'ext-badge';
      badge.textContent = String(ext);
      block.appendChild(badge);
    });
    info.appendChild(block);
  }

  const check = document.createElement('div');
  check.className = 'module-check';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'mod-chk';
  box.setAttribute('data-id', id);
  check.appendChild(box);

  card.append(iconBox, info, check);
  card.addEventListener('click', (event) => {
    if (event.target === box) return;
    box.checked = !box.checked;
    toggleMod(id, box.checked);
  });
  box.addEventListener('change', () => toggleMod(id, box.checked));
  return card;
}

async function loadModules() {
  try {
    const modules = await bridge.invoke('get_available_modules');
    moduleList.replaceChildren();
    for (const mod of modules) moduleList.appendChild(buildModuleCard(mod));
  } catch (_) {
    const notice = document.createElement('div');
    notice.className = 'module-desc';
    notice.textContent = tr('modulesUnavailable');
    moduleList.replaceChildren(notice);
  }
}

btnNext.addEventListener('click', () => {
  if (!modeKnown || uninstallMode) return;
  enterSettings();
});

sheetOverlay.addEventListener('click', () => {
  if (currentState !== 'settings') return;
  closeSheet(bottomSheet);
  btnNext.classList.remove('hidden');
  currentState = 'welcome';
});

document.getElementById('btn-install').addEventListener('click', async () => {
  if (installPressed) return;
  installPressed = true;
  try {
    await bridge.invoke('set_install_path', { path: installPath.value });
    await bridge.invoke('set_language', { language: lang });
    await bridge.invoke('set_shortcut_options', {
      desktop: document.getElementById('chk-desktop').checked,
      startMenu: document.getElementById('chk-startmenu').checked,
    });
    await bridge.invoke('set_selected_modules', { modules: Array.from(selectedModules) });
  } catch (_) {
    // Nothing shown; the sheet stays open for another press.
    installPressed = false;
    return;
  }
  enterInstalling();
  setStatus(tr('fetchingRelease'), '');
  try {
    await bridge.invoke('fetch_latest_release');
  } catch (e) {
    enterError(e);
    return;
  }
  setStatus(tr('installing'), tr('installSub'));
  try {
    await bridge.invoke('start_install');
  } catch (e) {
    enterError(e);
  }
});

document.getElementById('btn-browse').addEventListener('click', async () => {
  try {
    const chosen = await bridge.invoke('browse_folder');
    if (typeof chosen !== 'string' || chosen === '') return;
    installPath.value = chosen;
    await bridge.invoke('set_install_path', { path: chosen });
  } catch (_) {
    // Install sends the field's value again first.
  }
});

installPath.addEventListener('change', () => {
  bridge.invoke('set_install_path', { path: installPath.value }).catch(() => {});
});

document.getElementById('btn-uninstall').addEventListener('click', async () => {
  if (uninstallPressed) return;
  uninstallPressed = true;
  closeSheet(uninstallSheet);
  glowRing.className = 'loading-logo-container spinning';
  logoArea.className = 'logo-area state-installing';
  setStatus(tr('uninstalling'), tr('uninstallSub'));
  progressBar.style.display = '';
  currentState = 'uninstalling';
  const keep = document.getElementById('chk-keep-settings');
  try {
    await bridge.invoke('start_uninstall', { keepSettings: keep ? keep.checked : false });
  } catch (e) {
    enterError(e);
  }
});

document.getElementById('btn-launch').addEventListener('click', async () => {
  try {
    await bridge.invoke('launch_app');
  } catch (_) {
    // The installer closes all the same.
  }
  windowRequest(bridge.window.close());
});

document.getElementById('btn-close-installer').addEventListener('click', () => windowRequest(bridge.window.close()));
document.getElementById('btn-cancel').addEventListener('click', () => windowRequest(bridge.window.close()));
document.getElementById('btn-minimize').addEventListener('click', () => windowRequest(bridge.window.minimize()));
document.getElementById('btn-close').addEventListener('click', () => windowRequest(bridge.window.close()));

// ---- Progress display ----
const INSTALL_STEP_KEYS = {
  prepare: 'progressPrepare',
  elevate: 'progressElevate',
  fetch: 'progressFetch',
  download: 'progressDownload',
  extract: 'progressExtract',
  'modules-shared': 'progressModulesShared',
  'modules-download': 'progressModulesDownload',
  'modules-extract': 'progressModulesExtract',
  extensions: 'progressExtensions',
  'runtime-python': 'progressRuntimePython',
  config: 'progressConfig',
  'config-lang': 'progressConfigLang',
  registry: 'progressRegistry',
  shortcuts: 'progressShortcuts',
};

const UNINSTALL_STEP_KEYS = {
  detect: 'uninstallProgressDetect',
  stop: 'uninstallProgressStop',
  shortcuts: 'uninstallProgressShortcuts',
  files: 'uninstallProgressFiles',
  data: 'uninstallProgressData',
  'data-keep': 'uninstallProgressDataKeep',
  temp: 'uninstallProgressTemp',
  modules: 'uninstallProgressModules',
  'modules-keep': 'uninstallProgressModulesKeep',
  registry: 'uninstallProgressRegistry',
  'self-delete': 'uninstallProgressSelfDelete',
};

const COMPLETE_DELAY_MS = 600;

// The wizard's own text for a step it knows, else the native message.
function trStep(stepMap, step, fallback) {
  if (!hasOwn(stepMap, step)) return fallback;
  const key = stepMap[step];
  const block = hasOwn(T, lang) ? T[lang] : T.en;
  if (hasOwn(block, key) && block[key]) return block[key];
  if (hasOwn(T.en, key) && T.en[key]) return T.en[key];
  return fallback;
}

const textOf = (value) => (value == null ? '' : String(value));
const mib = (bytes) => (Number(bytes) / 1048576).toFixed(1);

function showPercent(percent) {
  const value = percent == null ? 0 : percent;
  progressPercent.textContent = `${value}%`;
  progressFill.style.width = `${value}%`;
}

function onInstallProgress(event) {
  const p = event || {};
  const message = textOf(p.message);
  if (p.step === 'error') {
    enterError(message);
    return;
  }
  if (p.step === 'complete') {
    progressFill.style.width = '100%';
    progressFill.classList.add('complete-fill');
    progressMessage.textContent = message;
    progressPercent.textContent = '100%';
    const components = p.installed_components;
    setTimeout(() => enterComplete(components, message), COMPLETE_DELAY_MS);
    return;
  }
  const stepText = trStep(INSTALL_STEP_KEYS, p.step, message);
  const received = p.download_received;
  const total = p.download_total;
  if (received != null && total != null && Number(total) > 0) {
    // received * 100 first: the quotient of two whole numbers is exact at a half, so the
    // half rounds up (received / total * 100 can fall just below it).
    const share = Math.round((Number(received) * 100) / Number(total));
    progressMessage.textContent = `${stepText} (${mib(received)}/${mib(total)} MB \u2014 ${share}%)`;
  } else if (received != null) {
    progressMessage.textContent = `${stepText} (${mib(received)} MB)`;
  } else {
    progressMessage.textContent = stepText;
  }
  showPercent(p.percent);
}

function onUninstallProgress(event) {
  const p = event || {};
  const message = textOf(p.message);
  if (p.step === 'error') {
    enterError(message);
    return;
  }
  if (p.step === 'complete') {
    glowRing.className = 'loading-logo-container complete';
    logoArea.className = 'logo-area state-complete';
    setStatus(tr('uninstallComplete'), tr('uninstallCompleteSub'));
    progressBar.style.display = 'none';
    document.getElementById('btn-launch').style.display = 'none';
    completeActions.style.display = '';
    document.getElementById('btn-close-text').textContent = tr('btnClose');
    return;
  }
  progressMessage.textContent = trStep(UNINSTALL_STEP_KEYS, p.step, message);
  showPercent(p.percent);
}

// Subscribed as the script loads, before start-up, in both modes, for the page's lifetime.
bridge.listen('install:progress', onInstallProgress).catch(() => {});
bridge.listen('uninstall:progress', onUninstallProgress).catch(() => {});

// ---- Start-up ----
async function init() {
  windowRequest(bridge.window.show());
  applyTheme(getSystemTheme());
  try {
    lang = normalizeLanguage(await bridge.invoke('get_preferred_language'));
  } catch (_) {
    lang = 'en';
  }
  applyTranslations();
  try {
    await bridge.invoke('set_language', { language: lang });
  } catch (_) {
    // The native side keeps its default until a later call succeeds.
  }
  glowRing.className = 'loading-logo-container idle';

  let mode = null;
  try {
    mode = await bridge.invoke('get_app_mode');
  } catch (_) {
    // Install mode.
  }
  uninstallMode = !!(mode && mode.uninstall === true);
  modeKnown = true;
  if (uninstallMode) {
    enterUninstallMode();
    return;
  }
  try {
    const state = await bridge.invoke('get_installer_state');
    const where = state && state.install_path;
    installPath.value = typeof where === 'string' ? where : '';
  } catch (_) {
    // The field keeps its value.
  }
  await loadModules();
}

init();
